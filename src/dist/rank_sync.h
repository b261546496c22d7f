#pragma once

// Combination points of one rank's training threads.
//
// The training threads of a rank report the words they read at every
// progress step. Once the rank has read `interval` words since the last
// combination, each thread stops at its next report; when all threads that
// still train have stopped, the rank's main thread combines the model with
// the other ranks (dist/combine.h) and lets them go on. A rank whose threads
// have all finished keeps taking part in the other ranks' combinations, with
// nothing changed, until every rank has finished; the last combination, in
// which every rank says it has finished, holds everybody's last changes, so
// that all ranks end with the same model.
//
// Frequent rows may be combined more often than rare ones: the rows come in
// tiers, each holding the one before (the rows of the most frequent entries
// first, all rows last), and combination n covers tier k when `tier_factor`
// to the k divides n: with a factor of 10 the first tier every time, the
// second every 10th time, the third every 100th. Every rank counts its
// combinations, so all ranks agree on the rows each one covers; the very
// last one covers all rows.
//
// With one thread per rank every combination falls on the same word of the
// same thread in every run, so a run repeats itself exactly.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "dist/combine.h"

namespace lumora {

struct RankSync {
  Combiner combiner;
  std::vector<std::vector<CombinedMatrix>> tiers;  // the last one: all rows of every matrix
  long long interval;                              // words this rank reads between combinations
  long long tier_factor;

  std::mutex mutex;
  std::condition_variable wake;
  int live_workers = 0;     // threads still training
  int stopped_workers = 0;  // threads that stopped for the coming combination
  bool combination_due = false;
  long long combinations = 0;
  long long local_words = 0;              // read by this rank's threads so far
  long long local_words_combined = 0;     // local_words at the last combination
  long long global_words_combined = 0;    // words of all ranks at the last combination
  long long active_ranks = 1;             // ranks still training at the last combination
  double wait_seconds = 0;                // wall time waiting for the other ranks to arrive
  double combine_seconds = 0;             // wall time combining once all had arrived
};

// Prepares the combination of the rows of `tiers` (at least one) among the
// ranks of `combiner` every `interval` words this rank reads, for `workers`
// training threads.
void StartRankSync(RankSync& sync, const Combiner& combiner, std::vector<std::vector<CombinedMatrix>> tiers,
                   long long interval, long long tier_factor, int workers);

// Called by a training thread with the words it read since its last report;
// waits while a combination runs. Returns the estimate of the words all ranks
// have read: the count at the last combination plus this rank's words since,
// times the ranks still training.
long long ReportWords(RankSync& sync, long long words);

// Called by a training thread once, after its last report.
void FinishWorker(RankSync& sync);

// Called by the rank's main thread while the training threads run: runs the
// combinations until every rank has finished.
void RunCombinations(RankSync& sync);

}  // namespace lumora
