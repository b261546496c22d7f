// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc).
#include "mpi/rank_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "mpi/ranks_test_support.h"

namespace {

using namespace lumora;

struct Case {
  int threads;
  long long sync_words;
  long long frequent_rows;  // 0: all rows every time
  bool half = false;        // changes travel as 16-bit floats
  bool overlap = true;      // exchanges run while the threads train
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.threads << " threads, every " << c.sync_words << " words, first band " << c.frequent_rows << " rows"
      << (c.half ? ", 16-bit" : "") << (c.overlap ? "" : ", no overlap");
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
  StartRankSync(sync, MakeCombiner(MPI_COMM_WORLD, 256, CombineRule::kSum, c.half),
                {{{values.data(), snapshot.data(), rows, stride}, false}},
                c.frequent_rows, 3, c.sync_words, 1, c.threads, c.overlap);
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
                                           Case{1, 4, 1}, Case{3, 2, 2}, Case{1, 7, 0, true},
                                           Case{3, 2, 2, true}, Case{1, 7, 0, false, false},
                                           Case{3, 2, 2, true, false}));

// A rank's threads between them read the interval's words between
// combination points, not each of them: threads that report a tenth of it
// every time stop at every tenth report of the rank.
TEST(RankSync, TheIntervalCountsAllThreadsWords) {
  const int threads = 10, reports = 12;
  const long long report_words = 7, stride = 4;
  std::vector<float> values(stride, 0.5f), snapshot = values;
  RankSync sync;
  StartRankSync(sync, MakeCombiner(MPI_COMM_WORLD, 256, CombineRule::kSum),
                {{{values.data(), snapshot.data(), 1, stride}, false}}, 0, 3, threads * report_words, report_words,
                threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([&] {
      for (int r = 0; r < reports; r++) ReportWords(sync, report_words);
      FinishWorker(sync);
    });
  }
  RunCombinations(sync);
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(sync.combinations, reports + 1);
}

}  // namespace

namespace {

// Over factor^k combinations band k's rows are covered once each (band 0 every
// time), for matrices whose frequent rows come first or last; combination 0
// covers every row once.
TEST(RowsOfCombination, EveryBandInTurn) {
  const long long stride = 2;
  for (long long rows : {1LL, 3LL, 4LL, 12LL, 13LL, 40LL, 41LL}) {
    std::vector<float> first(rows * stride), last(rows * stride), snapshot(rows * stride);
    RankSync sync;
    StartRankSync(sync, MakeCombiner(MPI_COMM_WORLD, 256),
                  {{{first.data(), snapshot.data(), rows, stride}, false}, {{last.data(), snapshot.data(), rows, stride}, true}},
                  4, 3, 100, 1, 1);
    // How often each row of each matrix is covered in `n` combinations from `from`.
    auto coverage = [&](long long from, long long n) {
      std::vector<int> covered(2 * rows, 0);
      std::vector<CombinedMatrix> parts;
      for (long long k = from; k < from + n; k++) {
        RowsOfCombination(sync, k, parts);
        for (const CombinedMatrix& p : parts) {
          const bool is_last = p.values >= last.data() && p.values < last.data() + rows * stride;
          const long long begin = (p.values - (is_last ? last.data() : first.data())) / stride;
          EXPECT_EQ(p.snapshot, snapshot.data() + begin * stride);
          for (long long r = begin; r < begin + p.rows; r++) covered[(is_last ? rows : 0) + r]++;
        }
      }
      return covered;
    };
    std::vector<int> once = coverage(0, 1);
    EXPECT_EQ(once, std::vector<int>(2 * rows, 1)) << rows << " rows";
    // Bands of rows 0-3, 4-11, 12-35, 36-107: in 1, 3, 9 and 27 slices.
    std::vector<int> seen = coverage(5, 81);
    for (long long r = 0; r < rows; r++) {
      const int expected = r < 4 ? 81 : r < 12 ? 27 : r < 36 ? 9 : 3;
      EXPECT_EQ(seen[r], expected) << rows << " rows, row " << r;
      EXPECT_EQ(seen[rows + rows - 1 - r], expected) << rows << " rows, row " << r << " from the end";
    }
  }
}

}  // namespace
