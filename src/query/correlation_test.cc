/*
 * Checks the average ranks and both correlations against values worked out by hand, and that
 * constant or too little input gives NaN.
 */
#include "query/correlation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumora::query {
namespace {

TEST(CorrelationTest, TiesShareTheirAverageRank) {
  EXPECT_EQ(AverageRanks({10, 20, 20, 30}), (std::vector<double>{1, 2.5, 2.5, 4}));
  EXPECT_EQ(AverageRanks({3, 1, 3, 3, 0}), (std::vector<double>{4, 2, 4, 4, 1}));
  EXPECT_TRUE(AverageRanks({}).empty());
}

TEST(CorrelationTest, HandComputedValues) {
  struct Case {
    std::vector<double> x, y;
    double pearson, spearman;
  };
  // In the second row the mean of y is 13/3, so sxy = 5, sxx = 2 and syy = 114/9; y rises with x
  // throughout, so Spearman is 1.
  const Case cases[] = {
      // Ranks of y: 1, 2, 3.5, 5, 3.5; Spearman 8 / sqrt(10 x 9.5).
      {{1, 2, 3, 4, 5}, {5, 6, 7, 8, 7}, 6 / std::sqrt(52.0), 8 / std::sqrt(95.0)},
      {{1, 2, 3}, {2, 4, 7}, 5 / std::sqrt(2 * 114.0 / 9), 1},
      {{1, 2, 3}, {30, 20, 10}, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Pearson(c.x, c.y), c.pearson, 1e-12);
    EXPECT_NEAR(Spearman(c.x, c.y), c.spearman, 1e-12);
  }
  EXPECT_TRUE(std::isnan(Pearson({1}, {2})));
  EXPECT_TRUE(std::isnan(Pearson({1, 1, 1}, {1, 2, 3})));
  EXPECT_TRUE(std::isnan(Spearman({}, {})));
}

}  // namespace
}  // namespace lumora::query
