#pragma once

// How both trainer programs report a failure: the fixed "ERROR: ..." lines
// on standard output, and, when standard output is not a terminal (a log
// file, a pipe), the same lines on standard error too, so that the terminal
// still shows why the run ended.

#include <functional>

#include "base/error.h"

namespace lumora {

// Prints `error` in the trainer's voice (see above) and returns 1.
int ReportTrainerError(const Error& error);

// Runs `body` and returns 0, or 1 after reporting its failure.
int TrainerExitStatus(const std::function<void()>& body);

}  // namespace lumora
