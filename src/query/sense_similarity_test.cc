#include "query/sense_similarity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "query/query_test_support.h"

namespace lumora::query {
namespace {

class SenseSimilarityTest : public testing::TempDirTest {};

// Sense rows: bank has a river sense (1,0) and a money sense (0,1); shore is
// (1,0) and cash (0.6,0.8); tree has no sense and stands for its word row.
const std::vector<testing::Row> kSenses = {
    {"bank", {0.7f, 0.7f}},  {"shore", {0.9f, 0.1f}}, {"tree", {0.6f, 0.8f}},
    {"bank_wn:09213565n", {1, 0}}, {"bank_wn:08420278n", {0, 1}}, {"shore_wn:09433442n", {1, 0}},
    {"cash_wn:13384557n", {0.6f, 0.8f}},
};

TEST_F(SenseSimilarityTest, MaxAndAvgAreTakenOverEveryPairOfSenses) {
  testing::WriteFile(Path("v"), testing::TextVectors(kSenses));
  VectorTable table = LoadVectors(Path("v"), LoadOptions{});
  Relations relations = BuildRelations(table);
  WordNet wordnet;  // none: sense rows alone
  auto rows = [&](const char* word) { return SenseRowsForPair(table, relations, &wordnet, word, false); };
  ASSERT_EQ(rows("bank").size(), 2u);
  ASSERT_EQ(rows("tree").size(), 1u);  // the word row
  EXPECT_TRUE(rows("absent").empty());
  struct Case {
    const char *a, *b;
    double max, avg;
  } cases[] = {
      {"bank", "shore", 1.0, 0.5},  // the river sense matches, the money sense is orthogonal
      {"bank", "cash", 0.8, 0.7},
      {"bank", "tree", 0.8, 0.7},   // tree (0.6, 0.8) against (1,0) and (0,1)
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SenseCosine(table, rows(c.a), rows(c.b), SenseRule::kMax), c.max, 1e-6) << c.a << " " << c.b;
    EXPECT_NEAR(SenseCosine(table, rows(c.a), rows(c.b), SenseRule::kAvg), c.avg, 1e-6) << c.a << " " << c.b;
  }
  // A pairs file: ranks follow max cosine 1 > 0.8 = 0.8, human scores agree.
  testing::WriteFile(Path("pairs.txt"), "bank shore 9\nbank cash 5\nbank tree 5\nbank absent 1\n");
  SimilarityScore score = ScoreSenseSimilarity(table, relations, &wordnet, Path("pairs.txt"), false, SenseRule::kMax);
  EXPECT_EQ(score.pairs, 4);
  EXPECT_EQ(score.found, 3);
  EXPECT_NEAR(score.spearman, 1.0, 1e-9);
}

}  // namespace
}  // namespace lumora::query
