#pragma once

// Combination of the models that several MPI ranks train side by side.
//
// Every rank holds the whole model and, beside each matrix, a snapshot of it
// as it stood after the last combination; the snapshots are the same on every
// rank. A combination gives each row
//
//     snapshot + (sum over ranks of (row - snapshot)) / (ranks that changed it)
//
// on every rank, and that becomes the new snapshot. Dividing by the ranks
// that changed the row, not by all ranks, keeps the update of a rare row that
// only one rank saw at its full size; a row that no rank changed is not sent.
//
// A row counts as changed when it differs from its snapshot in any float:
// the comparison reads both copies once, with no bookkeeping in the training
// loop. A combination runs in two rounds per matrix: an allreduce of one
// changed-flag per row (4 bytes a row), then an allreduce of the changes of
// the rows some rank changed, in chunks of a bounded size. Every rank applies
// the same sums to the same snapshot, so all ranks hold the same bits after;
// this relies on the allreduce handing every rank the same sum, which the
// algorithms of Open MPI and MPICH do (each partial sum is formed once and
// copied, or formed from the same two operands on both sides). A reduce-
// scatter of the sums followed by an allgather of the new rows would make
// that hold by construction, but is two to three times slower in Open MPI
// 4.1 (bench/mpi/allreduce_bench).
//
// The caller makes sure nothing writes the matrices while a combination runs.

#include <mpi.h>

#include <vector>

namespace lumora {

// What each row's summed change is divided by before it is applied.
enum class CombineRule {
  kSum,        // 1: every rank's change counts whole, as the threads' do
  kMean,       // the number of ranks that changed the row
  kAgreement,  // |sum|^2 / (sum of |change|^2), within [1, changers]
};

// A matrix and its snapshot: `rows` rows of `stride` floats each.
struct CombinedMatrix {
  float* values;
  float* snapshot;
  long long rows;
  long long stride;
};

// What the ranks report to one another at a combination.
struct CombineTotals {
  long long words;   // sum of the words each rank reported
  long long active;  // ranks that reported themselves still training
};

// Buffers and layout of the combination on one rank.
struct Combiner {
  MPI_Comm comm;
  int rank;
  int ranks;
  long long chunk_floats;  // upper bound of one message's floats
  CombineRule rule;
  std::vector<float> stats;     // per row: ranks that changed it, sum of |change|^2
  std::vector<long long> sent;  // indices of the rows some rank changed
  std::vector<float> send;       // one chunk of changes, then of their sums
};

// Sets up the combination among the ranks of `comm`; every message stays
// within about `chunk_bytes` (at least one row).
Combiner MakeCombiner(MPI_Comm comm, long long chunk_bytes, CombineRule rule = CombineRule::kMean);

// Collective: every rank of the communicator calls it with the same matrices
// (same rows and strides, in the same order). Combines them and returns the
// sums of `words` and of `active` (1 or 0) over the ranks. With one rank the
// matrices are left as they are.
CombineTotals Combine(Combiner& combiner, const CombinedMatrix* matrices, int count, long long words, bool active);

}  // namespace lumora
