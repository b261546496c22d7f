#include "mpi/combine_settings.h"

#include <algorithm>

#include "base/error.h"
#include "train/schedule.h"

namespace lumora {

void ValidateCombineSettings(const CombineSettings& settings) {
  if (settings.sync_words < 1) Fail("-sync-words must be at least 1 (got %lld)", settings.sync_words);
  if (settings.frequent_rows < 0) Fail("-sync-rows must not be negative (got %lld)", settings.frequent_rows);
  if (settings.rule < -1 || settings.rule > 2)
    Fail("-sync-rule must be 0, 1 or 2 (got %lld)", settings.rule);
  if (settings.bits != 16 && settings.bits != 32)
    Fail("-sync-bits must be 16 or 32 (got %lld)", settings.bits);
  if (settings.overlap_given && settings.overlap != 0 && settings.overlap != 1)
    Fail("-sync-overlap must be 0 or 1 (got %lld)", settings.overlap);
  if (settings.interleave != 0 && settings.interleave != 1)
    Fail("-interleave must be 0 or 1 (got %lld)", settings.interleave);
}

long long ReportInterval(const CombineSettings& settings, int ranks, long long threads) {
  // Combinations fall on the threads' reports, and all of a rank's threads
  // read between two: each reports its share of an interval. One rank
  // reports as a single process does.
  if (ranks == 1) return kProgressInterval;
  const long long share = settings.sync_words / threads + (settings.sync_words % threads != 0);
  return std::min(share, kProgressInterval);
}

bool OverlapFor(const CombineSettings& settings, long long threads, long long node_ranks, long long node_cores) {
  if (settings.overlap >= 0) return settings.overlap == 1;
  return node_ranks * (threads + 1) <= node_cores;
}

int RuleFor(const CombineSettings& settings, int ranks) {
  if (settings.rule >= 0) return static_cast<int>(settings.rule);
  if (ranks > 1 && settings.sync_words > kSumRuleMaxUnseenWords) return 2;  // and no product to overflow
  const long long unseen = (settings.overlap == 1 ? 2 : 1) * (ranks - 1) * settings.sync_words;
  return unseen <= kSumRuleMaxUnseenWords ? 0 : 2;
}

}  // namespace lumora
