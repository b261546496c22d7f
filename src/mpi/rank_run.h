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

// The run of one rank of `comm`; collective. The settings are the same
// on every rank (the ranks have compared them). `worker_starts`, when
// given, runs on each training thread before it trains (RunWorkers).
void TrainAsRank(MPI_Comm comm, const Settings& settings, const CombineSettings& combine,
                 const std::function<void(long long)>& worker_starts = {});

}  // namespace lumora
