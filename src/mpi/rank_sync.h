#pragma once

// Combination points of one rank's training threads.
//
// The training threads of a rank report the words they read every
// `report_words` words. Once the rank has read about `interval` words since
// the last combination point, each thread stops at its next report: the
// point falls due when the words read since, with a report's words more from
// every other thread, reach `interval`, so that a rank of many threads still
// combines every `interval` words and not every `interval` per thread. When
// all threads that still train have stopped, the rank's main thread
//   - applies the result of the previous combination (what the other ranks
//     changed up to the previous point, mpi/combine.h),
//   - packs this rank's changes since the previous point,
// lets the threads go on, and exchanges the packed changes with the other
// ranks while they train. So a combination overlaps the next interval's
// training, and the threads wait only when an exchange (with the wait for the
// slowest rank in it) takes longer than an interval. Each rank sees the
// others' changes one interval later than it would if it waited for every
// exchange, and at fixed points of its own training, so that a run with one
// thread per rank repeats itself exactly. Without overlap the threads wait
// for each exchange and take its result at once (where a rank has no core to
// spare for the exchange beside its threads).
//
// A rank whose threads have all finished keeps taking part in the other
// ranks' combinations, with nothing changed, until every rank has finished;
// the last combination, in which every rank says it has finished, holds
// everybody's last changes, so that all ranks end with the same model.
//
// Frequent rows may be combined more often than rare ones: the rows come in
// bands, the first `frequent_rows` rows of each matrix (the most frequent
// entries), the next (factor - 1) times as many, the next factor times as
// many again, and so on; band k (from 0) is cut into factor^k slices, and
// combination n covers slice n mod factor^k of each band. So band 0 goes
// every time, the rows of band 1 every factor-th time, those of band 2 every
// factor^2-th time, and every combination moves about the same number of
// rows, without the spikes that would hold up training. Every rank counts
// its combinations, so all ranks agree on the rows of each; the very last
// one covers all rows.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/fork_join.h"
#include "mpi/combine.h"

namespace lumora {

// A matrix that the ranks combine, and whether its frequent rows are its
// last (the inner nodes of hierarchical softmax, the root last) or its first.
struct SyncedMatrix {
  CombinedMatrix all;
  bool frequent_last;
};

struct RankSync {
  Combiner combiner;
  std::vector<SyncedMatrix> matrices;
  long long frequent_rows;  // rows of band 0; 0: all rows every time
  long long band_factor;
  long long interval;       // words this rank reads between combinations
  long long report_words;   // words a thread reads between its reports
  bool overlap;             // exchanges run while the threads train on
  // Set: once it is stopping (a thread of this rank failed), no thread waits
  // for a combination and the main thread leaves RunCombinations.
  const FirstFailure* failure = nullptr;
  std::vector<CombinedMatrix> rows;  // the rows of the coming combination

  std::mutex mutex;
  std::condition_variable wake;
  int live_workers = 0;     // threads still training
  int stopped_workers = 0;  // threads that stopped for the coming combination point
  bool combination_due = false;
  double all_stopped_at = 0;              // when the last thread stopped (seconds, steady clock)
  long long combinations = 0;             // combination points passed
  long long local_words = 0;              // read by this rank's threads so far
  long long local_words_packed = 0;       // local_words at the last combination point
  long long local_words_combined = 0;     // local_words at the point of the last combination applied
  long long global_words_combined = 0;    // words of all ranks at that point
  long long active_ranks = 1;             // ranks still training at that point
  // Wall time of the rank's training: its threads stopped waiting for an
  // exchange to end; finished while other ranks still trained; stopped while
  // results were applied and changes packed (the exchanges beside training:
  // combiner.arrival_seconds, transfer_seconds).
  double wait_seconds = 0;
  double finished_seconds = 0;
  double stopped_seconds = 0;
};

// Prepares the combination of `matrices` (all of one stride) among the
// ranks of `combiner` every `interval` words this rank reads, for `workers`
// training threads that report every `report_words` words, in bands of
// `frequent_rows` (0: all rows every time) growing by `band_factor`; with
// `overlap`, each exchange runs while the threads train on.
void StartRankSync(RankSync& sync, const Combiner& combiner, std::vector<SyncedMatrix> matrices,
                   long long frequent_rows, long long band_factor, long long interval, long long report_words,
                   int workers, bool overlap = true);

// The rows combination n (from 1) covers, into `rows`; n = 0: all rows.
void RowsOfCombination(const RankSync& sync, long long n, std::vector<CombinedMatrix>& rows);

// Called by a training thread with the words it read since its last report;
// waits at a combination point. Returns the estimate of the words all ranks
// have read: the count at the last combination applied plus this rank's
// words since, times the ranks still training.
long long ReportWords(RankSync& sync, long long words);

// Called by a training thread once, after its last report or its failure.
void FinishWorker(RankSync& sync);

// Called by the rank's main thread while the training threads run: runs the
// combinations until every rank has finished, or returns once the failure
// is stopping the run (the job is then ended, by an abort, for every rank).
void RunCombinations(RankSync& sync);

// Wakes every thread waiting for a combination, to look at the failure.
void WakeForFailure(RankSync& sync);

}  // namespace lumora
