#include <cstdio>

#include "base/error.h"
#include "cli/run.h"
#include "cli/settings.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

int main(int argc, char** argv) {
  using namespace lumora;
  if (argc == 1) {
    PrintHelp();
    return 0;
  }
  int status = ExitStatusOf([&] {
    ResetSettings();
    ReadSettings(argc, argv);
    ValidateSettings();
    CheckOutputPaths();
    AllocateVocabularies();
    InitExpTable();
    TrainModel();
  });
  fflush(stdout);
  return status;
}
