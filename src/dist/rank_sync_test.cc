// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc).
#include "dist/rank_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "dist/ranks_test_support.h"

namespace {

using namespace lumora;

struct Case {
  int threads;
  long long sync_words;
  long long first_tier_rows;  // 0: one tier, all rows
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.threads << " threads, every " << c.sync_words << " words, first tier " << c.first_tier_rows << " rows";
}

class RankSyncCases : public ::testing::TestWithParam<Case> {};

// Each thread of each rank trains a row of its own for a number of steps
// that differs from thread to thread and rank to rank, so threads and ranks
// finish at different times; every step is one reported word. In the end
// every rank holds every row's full count, the same bytes everywhere, and
// the word total of all ranks, also when most combinations left most rows
// out.
TEST_P(RankSyncCases, EveryRankEndsWithEveryChange) {
  const Case c = GetParam();
  const int rank = Rank(), ranks = Ranks();
  const long long stride = 8, rows = static_cast<long long>(ranks) * c.threads + 3;
  std::vector<float> values(rows * stride, 0.5f);
  std::vector<float> snapshot = values;
  auto steps_of = [&](int r, int t) { return 40 + 23 * r + 9 * t; };

  RankSync sync;
  std::vector<std::vector<CombinedMatrix>> tiers;
  if (c.first_tier_rows > 0) tiers.push_back({{values.data(), snapshot.data(), c.first_tier_rows, stride}});
  tiers.push_back({{values.data(), snapshot.data(), rows, stride}});
  StartRankSync(sync, MakeCombiner(MPI_COMM_WORLD, 256), tiers, c.sync_words, 3, c.threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < c.threads; t++) {
    workers.emplace_back([&, t] {
      float* row = values.data() + (static_cast<long long>(rank) * c.threads + t) * stride;
      for (int s = 0; s < steps_of(rank, t); s++) {
        for (long long j = 0; j < stride; j++) row[j] += 1;
        ReportWords(sync, 1);
      }
      FinishWorker(sync);
    });
  }
  RunCombinations(sync);
  for (std::thread& w : workers) w.join();

  long long total = 0;
  for (int r = 0; r < ranks; r++)
    for (int t = 0; t < c.threads; t++) {
      total += steps_of(r, t);
      const float* row = values.data() + (static_cast<long long>(r) * c.threads + t) * stride;
      for (long long j = 0; j < stride; j++)
        ASSERT_EQ(row[j], 0.5f + static_cast<float>(steps_of(r, t))) << "rank " << r << " thread " << t;
    }
  for (long long i = static_cast<long long>(ranks) * c.threads * stride; i < rows * stride; i++)
    ASSERT_EQ(values[i], 0.5f);
  EXPECT_TRUE(SameOnAllRanks(values));
  EXPECT_EQ(values, snapshot);
  EXPECT_EQ(sync.global_words_combined, total);
  EXPECT_EQ(sync.active_ranks, 0);
  // A combination covers the words up to the due one plus at most one more
  // report of each other thread.
  EXPECT_GE(sync.combinations, std::max(1LL, 40 * c.threads / (c.sync_words + c.threads)));
}

INSTANTIATE_TEST_SUITE_P(, RankSyncCases,
                         ::testing::Values(Case{1, 7, 0}, Case{3, 5, 0}, Case{2, 1000000, 0}, Case{4, 1, 0},
                                           Case{1, 4, 1}, Case{3, 2, 2}));

}  // namespace
