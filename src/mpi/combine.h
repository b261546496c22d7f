#pragma once

// Combination of the models that several MPI ranks train side by side.
//
// Every rank holds the whole model and, beside each matrix, a snapshot of it
// as it stood after the last combination; the snapshots are the same on every
// rank. A combination gives each row's snapshot
//
//     snapshot + (sum over ranks of (row - snapshot)) / d
//
// on every rank, where d follows the rule (CombineRule). The rules that
// divide need to know which ranks changed a row, and send no row that no
// rank changed; a row counts as changed when it differs from its snapshot in
// any float: the comparison reads both copies once, with no bookkeeping in
// the training loop. A plain sum needs neither: it sends every row of the
// combination and saves the round among the ranks that counting takes.
//
// A combination runs in three steps, so that the exchange can overlap
// training:
//   1. PackChanges, while nothing writes the matrices: each row's change
//      (row - snapshot), a changed-flag and the change's squared length go
//      into the combiner's buffers;
//   2. ExchangeChanges, collective, touching only the snapshots and the
//      buffers (the matrices may be trained meanwhile): an allreduce of the
//      flags and lengths (not for a sum), then of the changes of the rows
//      some rank changed, in chunks of a bounded size; the snapshots take
//      the combined change, and the buffers keep what the others added (the
//      combined change minus this rank's own; in 16 bits the sums, from
//      which the apply step works it out);
//   3. ApplyChanges, while nothing writes the matrices: a row that was
//      trained since step 1 gets what the others added on top of its own
//      newer changes; one that was not becomes its new snapshot.
// Combine runs the three at once.
//
// The changes may travel as 16-bit floats (half the bytes): each rank's
// rounding error stays in its row - snapshot and goes with its next
// combination, so nothing of its own is lost; only the rounding of the sums
// is (a relative 2^-11 per addition). Each rank's changes are clamped to
// 1/ranks of the 16-bit range, so that their sum fits; the rest stays in the
// row for the next combination too.
//
// Every rank applies the same sums to the same snapshots, so all ranks hold
// the same snapshots after; this relies on the allreduce handing every rank
// the same sum, which the algorithms of Open MPI and MPICH do (each partial
// sum is formed once and copied, or formed from the same two operands on both
// sides). A reduce-scatter of the sums followed by an allgather of the new
// rows would make that hold by construction, but is two to three times
// slower in Open MPI 4.1 (bench/mpi/allreduce_bench).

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

// Buffers and layout of the combination on one rank; one combination at a
// time is packed, exchanged and applied.
struct Combiner {
  MPI_Comm comm;
  int rank;
  int ranks;
  long long chunk_floats;  // upper bound of one message's floats
  CombineRule rule;
  bool half = false;  // changes travel as 16-bit floats
  float half_limit;   // of each rank's: the sum of all stays within 16 bits

  // The combination in flight: its matrices (one stride), where each one's
  // rows start among all of theirs, and what this rank reports.
  std::vector<CombinedMatrix> matrices;
  std::vector<long long> first_rows;  // one more than matrices: the total last
  long long stride = 0;
  long long totals[2] = {0, 0};  // words, active

  std::vector<float> stats;     // per row: changed (then: ranks that changed it), |change|^2 (then summed)
  std::vector<float> changes;   // in 32 bits, per row: this rank's change; after the exchange, per sent row: the others' part
  std::vector<long long> sent;  // the rows some rank changed, in order
  std::vector<float> received;  // one chunk of summed changes
  // In 16 bits: this rank's changes and, per sent row, the summed changes,
  // kept until the apply step, with what each sum is divided by.
  std::vector<_Float16> half_changes, half_received;
  std::vector<float> divisors;
  MPI_Op add_halves = MPI_OP_NULL;
  // Wall time of the exchanges: the first allreduce, which waits for the
  // slowest rank to arrive, and the rest, which moves the changes.
  double arrival_seconds = 0;
  double transfer_seconds = 0;
};

// Sets up the combination among the ranks of `comm`; every message stays
// within about `chunk_bytes` (at least one row).
Combiner MakeCombiner(MPI_Comm comm, long long chunk_bytes, CombineRule rule = CombineRule::kMean,
                      bool half = false);

// Step 1: records this rank's changes of `matrices` (all of one stride) and
// what it reports: `words` and whether it is still training.
void PackChanges(Combiner& combiner, const CombinedMatrix* matrices, int count, long long words, bool active);

// Step 2, collective: every rank of the communicator calls it after packing
// the same matrices (same rows and strides, in the same order). Returns the
// sums of the words and of the active flags over the ranks. With one rank
// nothing is sent but the totals.
CombineTotals ExchangeChanges(Combiner& combiner);

// Step 3: `trained_since`: whether the matrices may have changed since
// PackChanges. Rows that were not become their new snapshot, unless the
// changes travelled as 16-bit floats: then they keep this rank's rounding
// error for the next combination.
void ApplyChanges(Combiner& combiner, bool trained_since);

// All three steps at once, for matrices left alone meanwhile; the changes
// travel as 32-bit floats, so every row becomes its new snapshot.
CombineTotals Combine(Combiner& combiner, const CombinedMatrix* matrices, int count, long long words, bool active);

}  // namespace lumora
