#pragma once

// What the ranks of a job settle among themselves before any work: every
// rank reads and checks its own command line (mpirun may hand each rank
// another one), the ranks hold the same settings and the same corpus, and a
// failure found on any rank ends the job once, with one message.

#include <mpi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "mpi/combine_settings.h"

namespace lumora {

// Thrown on every rank when a step failed on some rank: the lowest rank
// that failed carries its error (and prints it), the others none. No rank
// waits for another after it, so the job may end without an abort.
struct FailedTogether {
  std::optional<Error> error;
};

// Runs `step` on every rank of `comm`; collective. Returns when it passed on
// every rank, else throws FailedTogether on every rank.
void OnEveryRank(MPI_Comm comm, const std::function<void()>& step);

// The options that must be the same on every rank, in reading order: the
// name and the value as a message shows it. File names may differ (each
// node has its own file system), whether each is given may not; the corpus
// is compared by its content (CheckSameCorpus).
std::vector<std::pair<std::string, std::string>> AgreedOptions(const Settings& settings,
                                                               const CombineSettings& combine);

// Fails on every rank, through FailedTogether, when a rank's options differ
// from rank 0's: the first option that differs on any rank, named by the
// lowest rank that holds it: "the ranks were given different values of
// -window (rank 0: 5, rank 2: 7): every rank must take the same command
// line". Collective.
void CheckSameSettings(MPI_Comm comm, const Settings& settings, const CombineSettings& combine);

// Bytes of the corpus's start and of its end that go into its digest.
constexpr long long kCorpusDigestBytes = 4ll << 20;

// The size of a file and a hash (FNV-1a, 64 bits) of its first and last
// kCorpusDigestBytes bytes: another copy of a corpus that differs in size or
// at either end differs here. Fails when the file cannot be read.
struct CorpusDigest {
  long long bytes = 0;
  uint64_t hash = 0;
};
CorpusDigest DigestOfCorpus(const std::string& path);

// Fails on every rank, through FailedTogether, when a rank's copy of the
// corpus is not rank 0's, or the rank cannot read it. Rank 0's own trouble
// with its copy is left to its vocabulary phase to report. Collective.
void CheckSameCorpus(MPI_Comm comm, const std::string& path);

}  // namespace lumora
