#include "dist/rank_sync.h"

#include <utility>

namespace lumora {

void StartRankSync(RankSync& sync, MPI_Comm comm, std::vector<CombinedMatrix> matrices, long long sync_words,
                   int workers, long long chunk_bytes) {
  sync.combiner = MakeCombiner(comm, chunk_bytes);
  sync.matrices = std::move(matrices);
  sync.sync_words = sync_words;
  sync.live_workers = workers;
  sync.active_ranks = sync.combiner.ranks;
}

static long long GlobalEstimate(const RankSync& sync) {
  return sync.global_words_combined + (sync.local_words - sync.local_words_combined) * sync.active_ranks;
}

long long ReportWords(RankSync& sync, long long words) {
  std::unique_lock lock(sync.mutex);
  sync.local_words += words;
  if (sync.local_words - sync.local_words_combined >= sync.sync_words) sync.combination_due = true;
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
    lock.unlock();
    double begin = MPI_Wtime();
    CombineTotals totals = Combine(sync.combiner, sync.matrices.data(), static_cast<int>(sync.matrices.size()),
                                   words, !finished);
    double seconds = MPI_Wtime() - begin;
    lock.lock();
    sync.combine_seconds += seconds;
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
