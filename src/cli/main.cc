/*
 * Answers help and version requests before any settings are read, otherwise warns about unknown
 * options and trains. Checks and training share one Settings object inside a single callable, and
 * TrainerExitStatus turns its outcome into the exit status.
 */
#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/version.h"
#include "cli/command_line.h"
#include "cli/trainer_errors.h"
#include "run/driver.h"
#include "run/preflight.h"

int main(int argc, char** argv) {
  using namespace lumora;
  if (argc == 1 || WantsHelp(argc, argv)) {
    PrintHelp();
    // A bare call gets only the first part.
    if (argc > 1) PrintMoreHelp();
    return 0;
  }
  if (WantsVersion(argc, argv)) {
    fputs(VersionText("lumora").c_str(), stdout);
    return 0;
  }
  for (const std::string& warning : UnknownOptionWarnings(argc, argv)) fputs(warning.c_str(), stderr);
  int status = TrainerExitStatus([&] {
    const Settings settings = ReadSettings(argc, argv);
    ValidateSettings(settings);
    CheckOutputPaths(settings);
    CheckCorpus(settings);
    CheckMemoryNeeds(settings);
    TrainModel(settings);
  });
  fflush(stdout);
  return status;
}
