#include "query/suggestions.h"

#include <gtest/gtest.h>

namespace lumora::query {
namespace {

TEST(EditDistanceTest, CountsEditsUpToTheLimit) {
  struct Case {
    const char* a;
    const char* b;
    int limit, distance;
  };
  const Case cases[] = {
      {"bank", "bank", 2, 0},   {"bank", "BANK", 2, 0},   // case does not count
      {"bnak", "bank", 2, 1},   {"bank", "banks", 2, 1},  // a swap is one edit
      {"bank", "bark", 2, 1},   {"", "ab", 2, 2},
      {"river", "rvire", 3, 2}, {"abcdef", "ghijkl", 2, 3},  // past the limit: limit + 1
      {"a", "abcd", 2, 3},      {"ca", "abc", 3, 3},          // a swap is not also an edit of the rest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b, c.limit), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a, c.limit), c.distance) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace lumora::query
