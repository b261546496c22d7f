#include <cstdio>

#include "cli/run.h"
#include "cli/settings.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

int main(int argc, char** argv) {
  if (argc == 1) {
    PrintHelp();
    return 0;
  }
  ResetSettings();
  ReadSettings(argc, argv);
  ValidateSettings();
  CheckOutputPaths();
  AllocateVocabularies();
  InitExpTable();
  TrainModel();
  fflush(stdout);
  return 0;
}
