#include "query/tsv.h"

#include <gtest/gtest.h>

namespace lumora::query {
namespace {

TEST(TsvFieldTest, BytesThatWouldBreakTheColumnsAreEscaped) {
  struct Case {
    std::string text, field;
  };
  const Case cases[] = {
      {"bank", "bank"},
      {"", ""},
      {std::string("a\tb\nc\rd", 7), "a\\tb\\nc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {"\\t", "\\\\t"},  // a name spelled with a backslash stays apart from one with a tab
      {std::string("n\0l\x01\xff", 5), std::string("n\0l\x01\xff", 5)},  // other bytes go as they are
  };
  for (const Case& c : cases) EXPECT_EQ(TsvField(c.text), c.field) << c.field;
}

}  // namespace
}  // namespace lumora::query
