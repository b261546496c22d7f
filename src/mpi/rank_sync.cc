#include "mpi/rank_sync.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace lumora {

void StartRankSync(RankSync& sync, const Combiner& combiner, std::vector<SyncedMatrix> matrices,
                   long long frequent_rows, long long band_factor, long long interval, long long report_words,
                   int workers, bool overlap) {
  sync.combiner = combiner;
  sync.overlap = overlap;
  sync.matrices = std::move(matrices);
  sync.frequent_rows = frequent_rows;
  sync.band_factor = band_factor > 1 ? band_factor : 2;
  sync.interval = interval;
  sync.report_words = report_words;
  sync.live_workers = workers;
  sync.active_ranks = sync.combiner.ranks;
}

void RowsOfCombination(const RankSync& sync, long long n, std::vector<CombinedMatrix>& rows) {
  rows.clear();
  for (const SyncedMatrix& m : sync.matrices) {
    const CombinedMatrix& all = m.all;
    // `count` rows from the `first` most frequent on.
    auto add = [&](long long first, long long count) {
      if (count <= 0) return;
      const long long start = m.frequent_last ? all.rows - first - count : first;
      rows.push_back({all.values + start * all.stride, all.snapshot + start * all.stride, count, all.stride});
    };
    if (n == 0 || sync.frequent_rows <= 0) {
      add(0, all.rows);
      continue;
    }
    add(0, std::min(sync.frequent_rows, all.rows));
    long long slices = 1;
    for (long long begin = sync.frequent_rows; begin < all.rows; begin *= sync.band_factor) {
      slices *= sync.band_factor;
      const long long end = std::min(begin * sync.band_factor, all.rows);
      const long long per_slice = (end - begin + slices - 1) / slices;
      const long long first = begin + n % slices * per_slice;
      add(first, std::min(per_slice, end - first));
    }
  }
}

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long long GlobalEstimate(const RankSync& sync) {
  return sync.global_words_combined + (sync.local_words - sync.local_words_combined) * sync.active_ranks;
}

bool Stopping(const RankSync& sync) { return sync.failure && sync.failure->Stopping(); }

bool AllStopped(const RankSync& sync) {
  return sync.live_workers == 0 || (sync.combination_due && sync.stopped_workers == sync.live_workers);
}

// The result of a combination becomes this rank's: its word counts follow.
void TakeTotals(RankSync& sync, const CombineTotals& totals, long long local_words_at_point) {
  sync.local_words_combined = local_words_at_point;
  sync.global_words_combined += totals.words;
  sync.active_ranks = totals.active;
}

}  // namespace

long long ReportWords(RankSync& sync, long long words) {
  std::unique_lock lock(sync.mutex);
  sync.local_words += words;
  // The other threads stop at their next report, about a report's words on.
  const long long to_come = (sync.live_workers - 1) * sync.report_words;
  if (sync.local_words - sync.local_words_packed + to_come >= sync.interval) sync.combination_due = true;
  if (sync.combination_due) {
    const long long round = sync.combinations;
    sync.stopped_workers++;
    if (AllStopped(sync)) {
      sync.all_stopped_at = Now();
      sync.wake.notify_all();
    }
    // Not counted off here: the combination point clears the count, so that
    // a thread still to wake up is never taken for one stopped for the next.
    sync.wake.wait(lock, [&] { return sync.combinations != round || Stopping(sync); });
  }
  return GlobalEstimate(sync);
}

void FinishWorker(RankSync& sync) {
  std::lock_guard lock(sync.mutex);
  sync.live_workers--;
  if (AllStopped(sync) || Stopping(sync)) {
    sync.all_stopped_at = Now();
    sync.wake.notify_all();
  }
}

void RunCombinations(RankSync& sync) {
  Combiner& c = sync.combiner;
  bool pending = false;  // an exchange whose result the matrices have yet to take
  CombineTotals pending_totals{};
  long long pending_point = 0;  // local words at its combination point
  for (;;) {
    std::unique_lock lock(sync.mutex);
    sync.wake.wait(lock, [&] { return AllStopped(sync) || Stopping(sync); });
    if (Stopping(sync)) return;
    // Every thread that still trains waits for the round counter, so the
    // matrices are left to this thread until it moves on.
    const double begin = Now();
    const bool finished = sync.live_workers == 0;
    if (!finished) sync.wait_seconds += std::max(0.0, begin - sync.all_stopped_at);
    if (pending) {
      ApplyChanges(c, true);
      TakeTotals(sync, pending_totals, pending_point);
      pending = false;
    }
    RowsOfCombination(sync, sync.combinations + 1, sync.rows);
    PackChanges(c, sync.rows.data(), static_cast<int>(sync.rows.size()), sync.local_words - sync.local_words_packed,
                !finished);
    const long long point = sync.local_words;
    sync.local_words_packed = point;
    if (!sync.overlap && !finished) {
      // The threads wait for the exchange; its wait for the other ranks is
      // counted as waiting.
      const double arrival = c.arrival_seconds;
      CombineTotals totals = ExchangeChanges(c);
      ApplyChanges(c, false);
      TakeTotals(sync, totals, point);
      sync.wait_seconds += c.arrival_seconds - arrival;
      sync.stopped_seconds -= c.arrival_seconds - arrival;
    }
    sync.combination_due = false;
    sync.stopped_workers = 0;
    sync.combinations++;
    const double released = Now();
    if (!finished) sync.stopped_seconds += released - begin;
    sync.wake.notify_all();
    lock.unlock();
    if (!sync.overlap && !finished) continue;

    CombineTotals totals = ExchangeChanges(c);
    if (!finished) {
      pending = true;
      pending_totals = totals;
      pending_point = point;
      continue;
    }
    // No thread trains here any more: the result is taken at once, and the
    // time goes to waiting for the others to finish.
    ApplyChanges(c, false);
    lock.lock();
    sync.finished_seconds += Now() - begin;
    TakeTotals(sync, totals, point);
    if (totals.active > 0) continue;
    // Every rank learns together that all have finished; the rows the last
    // combination left out, and what 16 bits could not hold, follow at once.
    if (sync.frequent_rows > 0 || c.half) {
      RowsOfCombination(sync, 0, sync.rows);
      Combine(c, sync.rows.data(), static_cast<int>(sync.rows.size()), 0, false);
    }
    return;
  }
}

void WakeForFailure(RankSync& sync) {
  std::lock_guard lock(sync.mutex);
  sync.wake.notify_all();
}

}  // namespace lumora
