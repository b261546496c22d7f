// Runs under mpirun with 2 to 4 ranks: every rank runs every test, and each
// test checks its own rank's result.
#include "mpi/combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "mpi/ranks_test_support.h"

namespace {

using namespace lumora;

struct TestMatrix {
  std::vector<float> values, snapshot;
  long long rows, stride;
  CombinedMatrix view() { return {values.data(), snapshot.data(), rows, stride}; }
};

// The same starting values on every rank.
TestMatrix StartingMatrix(long long rows, long long stride) {
  TestMatrix m{std::vector<float>(rows * stride), {}, rows, stride};
  for (long long i = 0; i < rows * stride; i++) m.values[i] = static_cast<float>(i % 97) / 8 - 6;
  m.snapshot = m.values;
  return m;
}

// The change rank `rank` makes to element j of row r, or 0 when that rank
// leaves the row alone: rows divisible by 3 only rank 0 changes, rows
// divisible by 5 (and not 3) no rank, the rest every rank with odd index
// and rank 0.
float ChangeOf(int rank, long long r, long long j) {
  if (r % 3 == 0) return rank == 0 ? 0.25f * static_cast<float>(j + 1) : 0;
  if (r % 5 == 0) return 0;
  if (rank != 0 && rank % 2 == 0) return 0;
  return static_cast<float>(rank + 1) * 0.5f - static_cast<float>(j) / 16;
}

int ChangersOf(int ranks, long long r) {
  if (r % 3 == 0) return 1;
  if (r % 5 == 0) return 0;
  return 1 + ranks / 2;  // rank 0 and the odd ranks
}

struct Layout {
  long long rows, stride, chunk_bytes;
  bool half;
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.rows << " rows of " << l.stride << ", chunks of " << l.chunk_bytes << " bytes"
      << (l.half ? ", 16-bit" : "");
}

class CombineLayouts : public ::testing::TestWithParam<Layout> {};

// Every row ends as snapshot + (sum of changes) / (ranks that changed it),
// the same bits on every rank, and the snapshot follows; the three steps one
// after the other do the same. The changes here are exact in 16 bits.
TEST_P(CombineLayouts, RowsGetTheirChangersMean) {
  const Layout layout = GetParam();
  const int rank = Rank(), ranks = Ranks();
  TestMatrix words = StartingMatrix(layout.rows, layout.stride);
  TestMatrix synsets = StartingMatrix(layout.rows / 2 + 1, layout.stride);
  const TestMatrix start_words = words, start_synsets = synsets;
  for (TestMatrix* m : {&words, &synsets})
    for (long long r = 0; r < m->rows; r++)
      for (long long j = 0; j < m->stride; j++) m->values[r * m->stride + j] += ChangeOf(rank, r, j);

  Combiner combiner = MakeCombiner(MPI_COMM_WORLD, layout.chunk_bytes, CombineRule::kMean, layout.half);
  CombinedMatrix views[2] = {words.view(), synsets.view()};
  PackChanges(combiner, views, 2, 1000 + rank, rank != 1);
  CombineTotals totals = ExchangeChanges(combiner);
  ApplyChanges(combiner, false);
  EXPECT_EQ(totals.words, 1000LL * ranks + ranks * (ranks - 1) / 2);
  EXPECT_EQ(totals.active, ranks - 1);

  for (auto [m, start] : {std::pair{&words, &start_words}, std::pair{&synsets, &start_synsets}}) {
    for (long long r = 0; r < m->rows; r++) {
      int changers = ChangersOf(ranks, r);
      for (long long j = 0; j < m->stride; j++) {
        long long i = r * m->stride + j;
        float sum = 0;
        for (int k = 0; k < ranks; k++) sum += ChangeOf(k, r, j);
        float expected = changers == 0 ? start->values[i] : start->values[i] + sum / static_cast<float>(changers);
        ASSERT_NEAR(m->values[i], expected, 1e-5f) << "row " << r << " element " << j;
        ASSERT_NEAR(m->snapshot[i], expected, 1e-5f) << "row " << r << " element " << j;
      }
    }
    // With 16 bits a row keeps its rounding error (here: of the division).
    if (!layout.half) EXPECT_EQ(m->values, m->snapshot);
    EXPECT_TRUE(SameOnAllRanks(m->snapshot));
  }
}

INSTANTIATE_TEST_SUITE_P(, CombineLayouts,
                         ::testing::Values(Layout{40, 8, 1 << 20, false},  // one chunk
                                           Layout{41, 12, 64, false},      // one row per rank per chunk
                                           Layout{300, 20, 1000, false},   // many chunks, a ragged last one
                                           Layout{7, 4, 16, false},        // chunk smaller than a row
                                           Layout{1, 4, 1 << 20, false},   // fewer rows than ranks
                                           Layout{40, 8, 1 << 20, true}, Layout{300, 20, 1000, true},
                                           Layout{7, 4, 16, true}));

float Length2(const std::vector<float>& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return sum;
}

class CombineRules : public ::testing::TestWithParam<CombineRule> {};

// What each rule divides a row's summed change by: 1, the ranks that changed
// it, or |sum|^2 / (sum of |change|^2) kept within [1, changers].
TEST_P(CombineRules, DivideTheSumAsTheySay) {
  const CombineRule rule = GetParam();
  const int rank = Rank(), ranks = Ranks();
  TestMatrix m = StartingMatrix(30, 8);
  const TestMatrix start = m;
  for (long long r = 0; r < m.rows; r++)
    for (long long j = 0; j < m.stride; j++) m.values[r * m.stride + j] += ChangeOf(rank, r, j);
  Combiner combiner = MakeCombiner(MPI_COMM_WORLD, 1 << 20, rule);
  CombinedMatrix view = m.view();
  Combine(combiner, &view, 1, 0, true);
  for (long long r = 0; r < m.rows; r++) {
    const int changers = ChangersOf(ranks, r);
    std::vector<float> sum(m.stride, 0.0f);
    float own = 0;
    for (int k = 0; k < ranks; k++) {
      std::vector<float> change(m.stride);
      for (long long j = 0; j < m.stride; j++) change[j] = ChangeOf(k, r, j);
      own += Length2(change);
      for (long long j = 0; j < m.stride; j++) sum[j] += change[j];
    }
    float divisor = 1;
    if (rule == CombineRule::kMean && changers > 0) divisor = static_cast<float>(changers);
    if (rule == CombineRule::kAgreement && own > 0)
      divisor = std::clamp(Length2(sum) / own, 1.0f, static_cast<float>(changers));
    for (long long j = 0; j < m.stride; j++) {
      long long i = r * m.stride + j;
      ASSERT_NEAR(m.values[i], start.values[i] + sum[j] / divisor, 1e-4f) << "row " << r << " element " << j;
    }
  }
  EXPECT_EQ(m.values, m.snapshot);
}

INSTANTIATE_TEST_SUITE_P(, CombineRules,
                         ::testing::Values(CombineRule::kSum, CombineRule::kMean, CombineRule::kAgreement));

// A second combination sends only what changed since the first.
TEST(Combine, SecondRoundStartsFromTheNewSnapshot) {
  const int rank = Rank(), ranks = Ranks();
  TestMatrix m = StartingMatrix(10, 4);
  Combiner combiner = MakeCombiner(MPI_COMM_WORLD, 1 << 20);
  CombinedMatrix view = m.view();
  m.values[0] += 1;  // every rank
  Combine(combiner, &view, 1, 0, true);
  const std::vector<float> after_first = m.values;
  if (rank == ranks - 1) m.values[4 * 4 + 2] += 2;
  Combine(combiner, &view, 1, 0, true);
  for (size_t i = 0; i < m.values.size(); i++) {
    float expected = after_first[i] + (i == 4 * 4 + 2 ? 2.0f : 0.0f);
    EXPECT_EQ(m.values[i], expected) << "element " << i;
  }
  EXPECT_EQ(m.values, m.snapshot);
}

// While the exchange runs the rank trains on: what it changed after packing
// stays on top of the combined rows, and goes with the next combination.
TEST(Combine, TrainingDuringTheExchangeIsKept) {
  const int rank = Rank(), ranks = Ranks();
  for (bool half : {false, true}) {
    TestMatrix m = StartingMatrix(12, 8);
    const TestMatrix start = m;
    Combiner combiner = MakeCombiner(MPI_COMM_WORLD, 1 << 20, CombineRule::kSum, half);
    CombinedMatrix view = m.view();
    for (long long r = 0; r < m.rows; r++)
      for (long long j = 0; j < m.stride; j++) m.values[r * m.stride + j] += ChangeOf(rank, r, j);
    PackChanges(combiner, &view, 1, 0, true);
    // Later training: rank k adds k + 1 to the first element of row k.
    m.values[rank * m.stride] += static_cast<float>(rank + 1);
    ExchangeChanges(combiner);
    ApplyChanges(combiner, true);
    for (long long r = 0; r < m.rows; r++)
      for (long long j = 0; j < m.stride; j++) {
        const long long i = r * m.stride + j;
        float sum = 0;
        for (int k = 0; k < ranks; k++) sum += ChangeOf(k, r, j);
        ASSERT_EQ(m.snapshot[i], start.values[i] + sum) << "row " << r << " element " << j;
        const float later = r == rank && j == 0 ? static_cast<float>(rank + 1) : 0.0f;
        ASSERT_EQ(m.values[i], m.snapshot[i] + later) << "row " << r << " element " << j;
      }
    EXPECT_TRUE(SameOnAllRanks(m.snapshot));
    // The next combination brings everybody's later training to everyone.
    const std::vector<float> combined = m.snapshot;
    Combine(combiner, &view, 1, 0, false);
    for (long long i = 0; i < m.rows * m.stride; i++) {
      const long long r = i / m.stride;
      const float later = r < ranks && i % m.stride == 0 ? static_cast<float>(r + 1) : 0.0f;
      ASSERT_EQ(m.values[i], combined[i] + later) << "element " << i;
    }
    EXPECT_EQ(m.values, m.snapshot);
  }
}

// A change that 16 bits cannot hold loses nothing: the rounding error stays
// in the row and travels with the next combination.
TEST(Combine, SixteenBitRoundingGoesWithTheNextCombination) {
  const int ranks = Ranks();
  TestMatrix m = StartingMatrix(3, 4);
  const TestMatrix start = m;
  Combiner combiner = MakeCombiner(MPI_COMM_WORLD, 1 << 20, CombineRule::kSum, true);
  CombinedMatrix view = m.view();
  const float fine = 1.0f / 32768;  // below 16-bit resolution next to 1
  m.values[0] += 1 + fine;
  m.values[5] += 100000;  // beyond the 16-bit range for every rank's sum
  PackChanges(combiner, &view, 1, 0, true);
  ExchangeChanges(combiner);
  ApplyChanges(combiner, false);
  EXPECT_EQ(m.snapshot[0], start.values[0] + static_cast<float>(ranks));
  EXPECT_EQ(m.values[0] - m.snapshot[0], fine);
  EXPECT_TRUE(std::isfinite(m.snapshot[5]));
  EXPECT_TRUE(SameOnAllRanks(m.snapshot));
  Combine(combiner, &view, 1, 0, false);  // 32 bits
  EXPECT_EQ(m.values[0], start.values[0] + static_cast<float>(ranks) * (1 + fine));
  EXPECT_NEAR(m.values[5], start.values[5] + static_cast<float>(ranks) * 100000, 0.01);
  EXPECT_EQ(m.values, m.snapshot);
}

TEST(Combine, NothingChangedLeavesEverything) {
  TestMatrix m = StartingMatrix(9, 8);
  const TestMatrix start = m;
  Combiner combiner = MakeCombiner(MPI_COMM_WORLD, 1 << 20);
  CombinedMatrix views[2] = {m.view(), {nullptr, nullptr, 0, 8}};  // an empty matrix too
  CombineTotals totals = Combine(combiner, views, 2, 0, false);
  EXPECT_EQ(totals.words, 0);
  EXPECT_EQ(totals.active, 0);
  EXPECT_EQ(m.values, start.values);
  EXPECT_EQ(m.snapshot, start.snapshot);
}

}  // namespace
