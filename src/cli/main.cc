#include <cstdio>
#include <string>

#include "base/error.h"
#include "cli/run.h"
#include "cli/settings.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

int main(int argc, char** argv) {
  using namespace lumora;
  if (argc == 1 || WantsHelp(argc, argv)) {
    PrintHelp();
    return 0;
  }
  for (const std::string& warning : UnknownOptionWarnings(argc, argv)) fputs(warning.c_str(), stderr);
  int status = ExitStatusOf([&] {
    ResetSettings();
    ReadSettings(argc, argv);
    ValidateSettings();
    CheckOutputPaths();
    CheckCorpus();
    CheckMemoryNeeds();
    AllocateVocabularies();
    InitExpTable();
    TrainModel();
  });
  fflush(stdout);
  return status;
}
