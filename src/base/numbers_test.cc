/*
 * Checks the strict number parsers against tables of texts, then the option reader built on top of
 * them. Each table row gives a text, whether it must be accepted and the value expected if so. The
 * option tests go through FailureOf to compare the exact error message, so a change of wording in
 * the reader has to be made here too.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/option_reader.h"
#include "testing/test_support.h"

namespace lumora {
namespace {

TEST(WholeNumber, ReadsAllOfTheTextOrNothing) {
  struct Case {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {
      {"0", true, 0},
      {"-12", true, -12},
      {"+7", true, 7},
      {"9223372036854775807", true, LLONG_MAX},
      {"-9223372036854775808", true, LLONG_MIN},
      {"9223372036854775808", false, 0},   // past 64 bits, not wrapped
      {"4294967301", true, 4294967301LL},  // not cut to 32 bits
      {"", false, 0},
      {"-", false, 0},
      {"5k", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    long long value = -999;
    EXPECT_EQ(ParseWholeNumber(c.text, &value), c.ok) << c.text;
    // The value is compared only on success; rejected rows carry a placeholder 0 that means
    // nothing.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(RealNumber, AcceptsDecimalNotationAndUnderflowOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0.25", true, 0.25},
      {"-1e-3", true, -1e-3},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"1e-50", true, 1e-50},  // fine for a double
      {"1e-400", true, 0.0},   // underflow: as small as it gets
      {"1e400", false, 0},
      {"0,1", false, 0},
      {"0x1p3", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"1e", false, 0},
      {".", false, 0},
      {"1.5x", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    double value = -999;
    EXPECT_EQ(ParseRealNumber(c.text, &value), c.ok) << c.text;
    // Compared to within a few units in the last place, not bit for bit.
    if (c.ok) EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
}

TEST(OptionReader, FirstOccurrenceWinsAndUnknownNamesSuggestTheNearest) {
  const std::vector<std::string> names = {"-input", "-output", "-window"};
  OptionList options = ReadOptions({"-window", "3", "-input", "a", "-window", "9"}, names);
  ASSERT_NE(FirstValue(options, "-window"), nullptr);
  // The second pair, with 9, stays in the list, but the search stops at the first match.
  EXPECT_EQ(*FirstValue(options, "-window"), "3");
  EXPECT_EQ(FirstValue(options, "-output"), nullptr);
  // Swapping the last two letters is a single edit, within the two allowed for a seven-letter
  // name.
  EXPECT_EQ(testing_support::FailureOf([&] { ReadOptions({"-outptu", "x"}, names); }),
            "ERROR: unknown option -outptu; did you mean -output?\n");
  EXPECT_EQ(testing_support::FailureOf([&] { ReadOptions({"-input"}, names); }), "ERROR: -input needs a value\n");
  EXPECT_EQ(testing_support::FailureOf([&] { WholeOptionValue("-window", "9x", 0, 1000); }),
            "ERROR: -window takes a whole number from 0 to 1000, not '9x'\n");
  // With the full 64-bit range the message leaves the limits out, and the escape byte must come
  // back as visible text rather than reach the terminal.
  EXPECT_EQ(testing_support::FailureOf([&] { WholeOptionValue("-n", "\x1b[2J", LLONG_MIN, LLONG_MAX); }),
            "ERROR: -n takes a whole number, not '\\x1b[2J'\n");
}

}  // namespace
}  // namespace lumora
