// Runs under mpirun with 2 to 4 ranks: every rank runs every test, and each
// test checks its own rank's result.
#include "dist/combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "dist/ranks_test_support.h"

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
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.rows << " rows of " << l.stride << ", chunks of " << l.chunk_bytes << " bytes";
}

class CombineLayouts : public ::testing::TestWithParam<Layout> {};

// Every row ends as snapshot + (sum of changes) / (ranks that changed it),
// the same bits on every rank, and the snapshot follows.
TEST_P(CombineLayouts, RowsGetTheirChangersMean) {
  const Layout layout = GetParam();
  const int rank = Rank(), ranks = Ranks();
  TestMatrix words = StartingMatrix(layout.rows, layout.stride);
  TestMatrix synsets = StartingMatrix(layout.rows / 2 + 1, layout.stride);
  const TestMatrix start_words = words, start_synsets = synsets;
  for (TestMatrix* m : {&words, &synsets})
    for (long long r = 0; r < m->rows; r++)
      for (long long j = 0; j < m->stride; j++) m->values[r * m->stride + j] += ChangeOf(rank, r, j);

  Combiner combiner = MakeCombiner(MPI_COMM_WORLD, layout.chunk_bytes);
  CombinedMatrix views[2] = {words.view(), synsets.view()};
  CombineTotals totals = Combine(combiner, views, 2, 1000 + rank, rank != 1);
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
      }
    }
    EXPECT_EQ(m->values, m->snapshot);
    EXPECT_TRUE(SameOnAllRanks(m->values));
  }
}

INSTANTIATE_TEST_SUITE_P(, CombineLayouts,
                         ::testing::Values(Layout{40, 8, 1 << 20},   // one chunk
                                           Layout{41, 12, 64},       // one row per rank per chunk
                                           Layout{300, 20, 1000},    // many chunks, a ragged last one
                                           Layout{7, 4, 16},         // chunk smaller than a row
                                           Layout{1, 4, 1 << 20}));  // fewer rows than ranks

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
