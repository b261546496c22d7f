#include "dist/rank_sync.h"

#include <utility>

namespace lumora {

void StartRankSync(RankSync& sync, const Combiner& combiner, std::vector<std::vector<CombinedMatrix>> tiers,
                   long long interval, long long tier_factor, int workers) {
  sync.combiner = combiner;
  sync.tiers = std::move(tiers);
  sync.interval = interval;
  sync.tier_factor = tier_factor > 1 ? tier_factor : 2;
  sync.live_workers = workers;
  sync.active_ranks = sync.combiner.ranks;
}

// The tier combination n (from 1) covers.
static size_t TierOf(const RankSync& sync, long long n) {
  size_t tier = 0;
  while (tier + 1 < sync.tiers.size() && n % sync.tier_factor == 0) {
    n /= sync.tier_factor;
    tier++;
  }
  return tier;
}

static long long GlobalEstimate(const RankSync& sync) {
  return sync.global_words_combined + (sync.local_words - sync.local_words_combined) * sync.active_ranks;
}

long long ReportWords(RankSync& sync, long long words) {
  std::unique_lock lock(sync.mutex);
  sync.local_words += words;
  if (sync.local_words - sync.local_words_combined >= sync.interval) sync.combination_due = true;
  if (sync.combination_due) {
    const long long round = sync.combinations;
    sync.stopped_workers++;
    sync.wake.notify_all();
    // Not counted off here: the combination clears the count, so that a thread
    // still to wake up is never taken for one stopped for the next one.
    sync.wake.wait(lock, [&] { return sync.combinations != round; });
  }
  return GlobalEstimate(sync);
}

void FinishWorker(RankSync& sync) {
  std::lock_guard lock(sync.mutex);
  sync.live_workers--;
  sync.wake.notify_all();
}

void RunCombinations(RankSync& sync) {
  for (;;) {
    std::unique_lock lock(sync.mutex);
    sync.wake.wait(lock, [&] {
      return sync.live_workers == 0 || (sync.combination_due && sync.stopped_workers == sync.live_workers);
    });
    const bool finished = sync.live_workers == 0;
    const long long words = sync.local_words - sync.local_words_combined;
    // Every thread that still trains waits for the round counter, so the
    // matrices are left to this thread until it moves on.
    const size_t tier = TierOf(sync, sync.combinations + 1);
    const std::vector<CombinedMatrix>& rows = sync.tiers[tier];
    const std::vector<CombinedMatrix>& all_rows = sync.tiers.back();
    lock.unlock();
    // The wait for the slowest rank, timed apart from the combination itself.
    double begin = MPI_Wtime();
    MPI_Barrier(sync.combiner.comm);
    double arrived = MPI_Wtime();
    CombineTotals totals =
        Combine(sync.combiner, rows.data(), static_cast<int>(rows.size()), words, !finished);
    // Every rank learns together that all have finished; the rows the last
    // combination left out follow at once.
    if (totals.active == 0 && tier + 1 < sync.tiers.size())
      Combine(sync.combiner, all_rows.data(), static_cast<int>(all_rows.size()), 0, false);
    double end = MPI_Wtime();
    lock.lock();
    sync.wait_seconds += arrived - begin;
    sync.combine_seconds += end - arrived;
    sync.local_words_combined += words;
    sync.global_words_combined += totals.words;
    sync.active_ranks = totals.active;
    sync.combination_due = false;
    sync.stopped_workers = 0;
    sync.combinations++;
    sync.wake.notify_all();
    if (totals.active == 0) return;
  }
}

}  // namespace lumora
