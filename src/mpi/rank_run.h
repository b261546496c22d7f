#pragma once

// One rank's part of a data-parallel run over MPI: the vocabulary phase on
// rank 0 and sent to the others, the same starting model everywhere, rank r
// training bytes [r S / p, (r + 1) S / p) of the corpus on its threads with
// combinations of all ranks' models as it goes, and rank 0 writing the
// result.

#include <mpi.h>

#include <functional>
#include <vector>

#include "base/settings.h"
#include "mpi/combine_settings.h"

namespace lumora {

// Reads the options above (the defaults where absent).
CombineSettings ReadCombineSettings(int argc, char** argv);

// The command line without the options above and their values (for the
// warnings of unknown options).
std::vector<char*> WithoutCombineOptions(int argc, char** argv);

// The options of the MPI build, printed after the help text.
void PrintRankHelp();

// TrainModel for one rank of `comm`; collective. The settings are the same
// on every rank (the ranks have compared them). `worker_starts`, when
// given, runs on each training thread before it trains (RunWorkers).
void TrainAsRank(MPI_Comm comm, const Settings& settings, const CombineSettings& combine,
                 const std::function<void(long long)>& worker_starts = {});

}  // namespace lumora
