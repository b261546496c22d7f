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

TEST(XmlTextTest, KeepsCharactersXmlAllowsAndShowsTheRestAsBytes) {
  struct Case {
    std::string text, xml;
  };
  const Case cases[] = {
      {"bank <&> \"x\"", "bank &lt;&amp;&gt; &quot;x&quot;"},
      {"caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {std::string("nul\0", 4) + "\x01\x1f\x7f", "nul\\x00\\x01\\x1f\x7f"},
      {"\xff\xc3(\xc3", "\\xff\\xc3(\\xc3"},                          // not UTF-8, cut short
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},          // overlong, a surrogate
      {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\\xef\\xbf\\xbe\\xef\\xbf\\xbf\xef\xbf\xbd"},  // U+FFFE, U+FFFF, U+FFFD
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                    // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(XmlText(c.text), c.xml) << c.xml;
}

// The frame keeps one scale for both axes and puts every point inside the
// plotting area, the widest spread filling it.
TEST(PlotFrameTest, OneScaleAndEveryPointInside) {
  Projection p;
  p.x = {-1, 3, 0};
  p.y = {0, 1, -2};
  PlotFrame f = FitFrame(p);
  const double right_edge = f.width - f.right, bottom_edge = f.height - f.bottom;
  for (size_t i = 0; i < p.x.size(); i++) {
    EXPECT_GE(f.X(p, i), f.left - 1e-9);
    EXPECT_LE(f.X(p, i), right_edge + 1e-9);
    EXPECT_GE(f.Y(p, i), f.top - 1e-9);
    EXPECT_LE(f.Y(p, i), bottom_edge + 1e-9);
  }
  EXPECT_NEAR(f.X(p, 1) - f.X(p, 0), 4 * f.scale, 1e-9);
  EXPECT_NEAR(f.Y(p, 2) - f.Y(p, 1), 3 * f.scale, 1e-9);  // y grows downwards on the page
  EXPECT_NEAR(f.X(p, 1) - f.X(p, 0), right_edge - f.left, 1e-9);  // x spreads wider: it fills the width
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
