#pragma once

// The command line of the MPI build beside the trainer's options: how the
// ranks combine their models (mpi/combine_settings.h).

#include <vector>

#include "mpi/combine_settings.h"

namespace lumora {

// Reads the combination options (the defaults where absent), each a whole
// number: "-sync-words takes a whole number, not '5k'".
CombineSettings ReadCombineSettings(int argc, char** argv);

// The command line without the combination options and their values (for
// the warnings of unknown options).
std::vector<char*> WithoutCombineOptions(int argc, char** argv);

// The options of the MPI build, printed after the help text.
void PrintRankHelp();

}  // namespace lumora
