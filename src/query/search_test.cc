/*
 * Checks the searches and the query expressions against answers worked out by hand or by a plain
 * loop. Small tables go through a text file and LoadVectors, so rows arrive scaled and padded as
 * in a real run. The royal table serves the filter and expression tests; a random table, large
 * enough to span several blocks, is used to compare TopK, TopKBatch and the loop.
 */
#include "query/search.h"

#include <gtest/gtest.h>

#include <cblas.h>

#include <algorithm>
#include <random>

#include "query/expression.h"
#include "query/query_test_support.h"

namespace lumora::query {
namespace {

class SearchTest : public testing::TempDirTest {
 protected:
  // Each call overwrites the same file in the test's folder.
  VectorTable Load(const std::vector<testing::Row>& rows) {
    testing::WriteFile(Path("v"), testing::TextVectors(rows));
    return LoadVectors(Path("v"), LoadOptions{});
  }
};

std::vector<std::string> Names(const VectorTable& t, const std::vector<Candidate>& list) {
  std::vector<std::string> out;
  for (const Candidate& c : list) out.emplace_back(t.Name(c.row));
  return out;
}

// Cosines by hand: king (1,0); queen (0.8,0.6): 0.8; man (0,1): 0;
// woman (-0.6,0.8): -0.6; far (-1,0): -1.
const std::vector<testing::Row> kRoyals = {
    {"king", {1, 0}},    {"queen", {0.8f, 0.6f}}, {"man", {0, 1}}, {"zero", {0, 0}},
    {"woman", {-0.6f, 0.8f}}, {"far", {-2, 0}},
};

TEST_F(SearchTest, NearestRowsAreOrderedByCosineAndFiltered) {
  VectorTable t = Load(kRoyals);
  // The query is a row of the table itself, so it already has the stride that both searches read.
  const float* king = t.Row(0);
  struct Case {
    const char* what;
    RowFilter filter;
    int k;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The zero row (cosine 0, tied with man) is never an answer.
      {"all", RowFilter{}, 10, {"king", "queen", "man", "woman", "far"}},
      {"k cuts the list", RowFilter{}, 2, {"king", "queen"}},
      {"excluded rows", RowFilter{7, -1, {0, 2}}, 3, {"queen", "woman", "far"}},
      {"first rows only", RowFilter{7, 3, {}}, 10, {"king", "queen", "man"}},
      {"kinds", RowFilter{KindBit(RowKind::kSynset), -1, {}}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs through the scan and through the matrix product, which must give the same
    // names. A batch of one query stays on the calling thread.
    std::vector<Candidate> single = TopK(t, king, c.k, c.filter);
    EXPECT_EQ(Names(t, single), c.expected);
    auto batch = TopKBatch(t, king, 1, c.k, {c.filter});
    EXPECT_EQ(Names(t, batch[0]), c.expected);
  }
  // Without king itself the list is queen, man, woman, with the cosines noted above the table.
  std::vector<Candidate> list = TopK(t, king, 3, RowFilter{7, -1, {0}});
  EXPECT_FLOAT_EQ(list[0].score, 0.8f);
  EXPECT_NEAR(list[1].score, 0.0f, 1e-7);
  EXPECT_FLOAT_EQ(list[2].score, -0.6f);
}

// Many rows and queries: the product over blocks of rows, its best picked
// on one thread or several, and the scan agree with a plain loop, across the
// block boundaries.
TEST_F(SearchTest, BatchOnThreadsAndScanAgreeWithAPlainLoop) {
  // The product on the calling thread, so that only our own threads run.
  openblas_set_num_threads(1);
  // A fixed seed keeps the data the same from run to run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  std::vector<testing::Row> rows;
  // 9000 rows make product blocks of 4096, 4096 and 808, and nine scan blocks, the last one short.
  for (int r = 0; r < 9000; r++) {
    testing::Row row{"r" + std::to_string(r), {}};
    // 37 values are not a multiple of 16, so the rows need padding and the stride is larger than
    // `dim`.
    for (int i = 0; i < 37; i++) row.values.push_back(normal(rng));
    rows.push_back(row);
  }
  VectorTable t = Load(rows);
  const int queries = 64, k = 7;
  auto vectors = AllocateFloats(static_cast<size_t>(queries * t.stride));
  std::vector<RowFilter> filters(queries);
  for (int q = 0; q < queries; q++) {
    for (int i = 0; i < t.dim; i++) vectors[q * t.stride + i] = normal(rng);
    // Excluded rows run from 0 to 6300, so they fall in the first and the second product block.
    filters[q].excluded = {static_cast<int64_t>(q * 100)};
    // The limit ends four rows into the second product block, so every fifth query must stop
    // inside a block while the others go on.
    if (q % 5 == 4) filters[q].limit = 4100;
  }
  auto batch = TopKBatch(t, vectors.get(), queries, k, filters, 1);
  // 64 queries are just enough for all 4 workers to get a share of 16.
  auto on_threads = TopKBatch(t, vectors.get(), queries, k, filters, 4);
  for (int q = 0; q < queries; q++) {
    for (int i = 0; i < k; i++) {
      EXPECT_EQ(on_threads[q][i].row, batch[q][i].row);
      // Exact equality is meant: both calls run the same product, and only the picking is divided
      // differently.
      EXPECT_EQ(on_threads[q][i].score, batch[q][i].score);
    }
  }
  for (int q = 0; q < queries; q++) {
    const float* v = vectors.get() + q * t.stride;
    std::vector<std::pair<double, int64_t>> all;
    // The loop applies the filter by hand, without Allows, so that a mistake there cannot hide in
    // both results.
    for (int64_t r = 0; r < (filters[q].limit < 0 ? t.rows : filters[q].limit); r++) {
      if (r == q * 100) continue;
      double dot = 0;
      for (int i = 0; i < t.dim; i++) dot += static_cast<double>(v[i]) * t.Row(r)[i];
      // The dot is negated so that ascending order of the pairs gives the highest score first and,
      // on a tie, the earlier row, as Better does.
      all.push_back({-dot, r});
    }
    std::sort(all.begin(), all.end());
    std::vector<Candidate> scan = TopK(t, v, k, filters[q]);
    // These sizes must hold before the loop below indexes the lists.
    ASSERT_EQ(scan.size(), static_cast<size_t>(k));
    ASSERT_EQ(batch[q].size(), static_cast<size_t>(k));
    for (int i = 0; i < k; i++) {
      EXPECT_EQ(scan[i].row, all[i].second) << "query " << q << " rank " << i;
      EXPECT_EQ(batch[q][i].row, all[i].second) << "query " << q << " rank " << i;
      // The queries are not scaled to unit length, so scores can go well past 1, and float sums
      // differ from the double sum in their last digits.
      EXPECT_NEAR(batch[q][i].score, -all[i].first, 1e-4);
    }
  }
}

TEST_F(SearchTest, ExpressionsAreParsedAndSummed) {
  VectorTable t = Load(kRoyals);
  struct Case {
    const char* text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {"king - man + woman", ""},
      {"  - man ", ""},
      {"king man", "expected + or - between 'king' and 'man'"},
      {"king + - man", "two operators in a row"},
      {"king -", "the query ends with an operator"},
      {"   ", "empty query"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::vector<Term> terms = ParseExpression(c.text, &error);
    EXPECT_EQ(error, c.error) << c.text;
    // A parse yields terms exactly when it reports no error.
    EXPECT_EQ(terms.empty(), !c.error.empty()) << c.text;
  }
  std::string error;
  ResolvedQuery q;
  ASSERT_TRUE(ResolveTerms(t, ParseExpression("king - man + woman", &error), false, &q, &error));
  // Row 3 is the zero vector, so woman is row 4.
  EXPECT_EQ(q.rows, (std::vector<int64_t>{0, 2, 4}));
  EXPECT_EQ(q.signs, (std::vector<int>{1, -1, 1}));
  // (1,0) - (0,1) + (-0.6,0.8) = (0.4,-0.2), scaled to unit length.
  auto v = AllocateFloats(static_cast<size_t>(t.stride));
  ASSERT_TRUE(QueryVector(t, q, v.get()));
  // The length of (0.4,-0.2) is the root of 0.16 + 0.04, which makes the result about
  // (0.894,-0.447).
  EXPECT_NEAR(v[0], 0.4f / std::sqrt(0.2f), 1e-6);
  EXPECT_NEAR(v[1], -0.2f / std::sqrt(0.2f), 1e-6);

  EXPECT_FALSE(ResolveTerms(t, ParseExpression("King", &error), false, &q, &error));
  EXPECT_EQ(error, "unknown name 'King'");
  // The same name that failed above resolves once lower case may be tried.
  EXPECT_TRUE(ResolveTerms(t, ParseExpression("King", &error), true, &q, &error));
  EXPECT_FALSE(ResolveTerms(t, ParseExpression("zero", &error), false, &q, &error));
  EXPECT_EQ(error, "'zero' has a zero vector");
  // Both terms resolve, but their sum is the zero vector, which has no direction to scale; the
  // failure comes from QueryVector, not from the lookup.
  ASSERT_TRUE(ResolveTerms(t, ParseExpression("king - king", &error), false, &q, &error));
  EXPECT_FALSE(QueryVector(t, q, v.get()));
}

}  // namespace
}  // namespace lumora::query
