#include "query/plot.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/error.h"
#include "query/query_test_support.h"

namespace lumora::query {
namespace {

class PlotTest : public testing::TempDirTest {};

// Points that lie in a plane keep their distances in the projection, and the
// two axes explain all of the variance, the first the larger share.
TEST_F(PlotTest, PointsInAPlaneKeepTheirDistances) {
  const std::vector<testing::Row> rows = {
      {"a", {1, 0, 0, 0}}, {"b", {-1, 0, 0, 0}}, {"c", {0.6f, 0.8f, 0, 0}}, {"d", {-0.6f, -0.8f, 0, 0}},
      {"e", {0, 1, 0, 0}},
  };
  testing::WriteFile(Path("v.txt"), testing::TextVectors(rows));
  VectorTable t = LoadVectors(Path("v.txt"), LoadOptions{});
  std::vector<int64_t> all = {0, 1, 2, 3, 4};
  Projection p = ProjectRows(t, all);
  for (int64_t a : all) {
    for (int64_t b : all) {
      double d2 = 0;
      for (int i = 0; i < t.dim; i++) d2 += std::pow(t.Row(a)[i] - t.Row(b)[i], 2);
      EXPECT_NEAR(std::hypot(p.x[a] - p.x[b], p.y[a] - p.y[b]), std::sqrt(d2), 1e-6) << a << " " << b;
    }
  }
  EXPECT_NEAR(p.share_x + p.share_y, 1.0, 1e-9);
  EXPECT_GT(p.share_x, p.share_y);
  // One point alone sits at the origin.
  Projection one = ProjectRows(t, {2});
  EXPECT_EQ(one.x, std::vector<double>{0});
  EXPECT_EQ(one.y, std::vector<double>{0});
}

TEST_F(PlotTest, WritesWholeOrNotAtAll) {
  WriteWhole(Path("out.svg"), "<svg/>");
  EXPECT_EQ(testing::ReadFile(Path("out.svg")), "<svg/>");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  try {
    WriteWhole(Path("missing/out.svg"), "<svg/>");
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + Path("missing/out.svg") + ": No such file or directory");
  }
}

}  // namespace
}  // namespace lumora::query
