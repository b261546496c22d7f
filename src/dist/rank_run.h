#pragma once

// One rank's part of a data-parallel run over MPI: the vocabulary phase on
// rank 0 and sent to the others, the same starting model everywhere, rank r
// training bytes [r S / p, (r + 1) S / p) of the corpus on its threads with a
// combination of all ranks' models every `sync_words` words it has read, and
// rank 0 writing the result.

#include <mpi.h>

namespace lumora {

// Words each rank reads between two combinations unless -sync-words says
// otherwise (bench/mpi/README.md has the measurements behind it).
constexpr long long DEFAULT_SYNC_WORDS = 1000000;

// Reads -sync-words from the command line (the default when absent).
long long ReadSyncWords(int argc, char** argv);

// Refuses a -sync-words value below 1 with a one-line message and exit 1.
void ValidateSyncWords(long long sync_words);

// The options of the MPI build, printed after the help text.
void PrintRankHelp();

// TrainModel for one rank of `comm`; collective. Settings are read and, on
// rank 0, checked; the vocabularies and the sigmoid table are allocated.
void TrainAsRank(MPI_Comm comm, long long sync_words);

}  // namespace lumora
