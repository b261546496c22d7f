#include <cstdio>

#include "base/error.h"
#include "cli/run.h"
#include "cli/settings.h"

int main(int argc, char** argv) {
  using namespace lumora;
  if (argc == 1) {
    PrintHelp();
    return 0;
  }
  int status = ExitStatusOf([&] {
    const Settings settings = ReadSettings(argc, argv);
    ValidateSettings(settings);
    CheckOutputPaths(settings);
    TrainModel(settings);
  });
  fflush(stdout);
  return status;
}
