#include "cli/trainer_errors.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

namespace lumora {

int ReportTrainerError(const Error& error) {
  ReportError(error, TrainerVoice());
  if (isatty(1) != 1) {
    // The line feed that ends an open progress line belongs to standard
    // output alone.
    std::string line = ErrorLine(error, {"ERROR: ", stderr, true});
    if (error.after_open_line()) line.erase(0, 1);
    fputs(line.c_str(), stderr);
    fflush(stderr);
  }
  return 1;
}

int TrainerExitStatus(const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const Error& error) {
    return ReportTrainerError(error);
  } catch (const std::bad_alloc&) {
    return ReportTrainerError(Error::Bare("Memory allocation failed"));
  }
}

}  // namespace lumora
