/*
 * Checks the line parsers, the id conversions and ForEachLine on strings written in the tests,
 * without reading files. Each test first takes a good input apart field by field, then, for the
 * parsers, runs a list of bad ones that each break one rule. The output objects are reused from
 * case to case, as a reading loop would do.
 */
#include "wordnet/format.h"

#include <gtest/gtest.h>

namespace lumora::wordnet {
namespace {

// The good line covers three special cases at once: a satellite letter kept as 's', a marker cut
// from "steep(p)", and a gloss that keeps its quotes.
TEST(WordNetFormat, DataLineIsTakenApart) {
  DataLine line;
  ASSERT_TRUE(ParseDataLine(
      "00000202 00 s 02 abrupt 0 steep(p) 1 001 & 00000201 a 0000 | extremely steep; \"a steep climb\"", &line));
  EXPECT_EQ(line.offset, 202u);
  EXPECT_EQ(line.ss_type, 's');
  EXPECT_EQ(line.words, (std::vector<std::string_view>{"abrupt", "steep"}));
  ASSERT_EQ(line.pointers.size(), 1u);
  EXPECT_EQ(line.pointers[0].offset, 201u);
  EXPECT_EQ(line.gloss, "extremely steep; \"a steep climb\"");
  // The last line has a readable number, 100000000, and is refused only because it exceeds
  // kMaxOffset.
  for (const char* bad : {"", "00000001 17 x 01 bank 0 000 | ?", "00000001 17 n 02 bank 0 000 | two words, one given",
                          "00000001 17 n 01 bank 0 001 @ 0000000x n 0000 | bad offset",
                          "100000000 17 n 01 bank 0 000 | offset of 9 digits"})
    EXPECT_FALSE(ParseDataLine(bad, &line)) << bad;
}

TEST(WordNetFormat, IndexLineGivesOffsetsOrSaysWhatIsMissing) {
  IndexLine line;
  bool offsets_missing;
  ASSERT_TRUE(ParseIndexLine("bank n 2 3 @ ~ + 2 1 00000002 00000001", &line, &offsets_missing));
  EXPECT_EQ(line.lemma, "bank");
  EXPECT_EQ(line.pos, 'n');
  EXPECT_EQ(line.offsets, (std::vector<uint32_t>{2, 1}));
  struct Case {
    const char* line;
    bool offsets_missing;
  } cases[] = {
      {"bank n 2 0 2 1 00000002", true},           // one offset of two
      {"bank n 1 0 1 0 0000000z", true},
      {"bank n two 0 1 0 00000002", false},
      {"bank n 0 0 0 0", false},                   // a lemma without senses
      {"bank noun 1 0 1 0 00000002", false},
      {"bank n 1 3 @ 1 0 00000002", false},        // three pointer symbols announced, no counts left
      {"bank", false},
  };
  // The flag is never reset here. The third case expects false right after two that set it, so
  // ParseIndexLine has to clear it on entry.
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseIndexLine(c.line, &line, &offsets_missing)) << c.line;
    EXPECT_EQ(offsets_missing, c.offsets_missing) << c.line;
  }
}

TEST(WordNetFormat, TagCountAndExceptionLines) {
  TagCountLine count;
  ASSERT_TRUE(ParseTagCountLine("steep%5:00:00:abrupt:00 2 7", &count));
  EXPECT_EQ(count.lemma, "steep");
  EXPECT_EQ(count.pos, kAdj);  // a satellite
  EXPECT_EQ(count.sense_number, 2u);
  EXPECT_EQ(count.tag_count, 7u);
  // In order: no '%', a type above 5, nothing after the '%', and no tag count.
  for (const char* bad : {"bank 1 5", "bank%6:00:00:: 1 5", "bank% 1 5", "bank%1:17:00:: 1"})
    EXPECT_FALSE(ParseTagCountLine(bad, &count)) << bad;

  ExceptionLine exception;
  ASSERT_TRUE(ParseExceptionLine("axes axis axe", &exception));
  EXPECT_EQ(exception.inflected, "axes");
  EXPECT_EQ(exception.bases, (std::vector<std::string_view>{"axis", "axe"}));
  // One field only, or bytes that no word list holds.
  for (const char* bad : {"axes", "axes ax\x01is", "\x7f\x02 \x1b"}) EXPECT_FALSE(ParseExceptionLine(bad, &exception));
}

TEST(WordNetFormat, SynsetIdsRoundTripWithSatellitesWrittenAsAdjectives) {
  char id[kSynsetIdLength];
  WriteSynsetId(14358, kAdj, id);
  // WriteSynsetId adds no terminating null, so the string needs the explicit length.
  EXPECT_EQ(std::string(id, kSynsetIdLength), "wn:00014358a");
  uint32_t offset;
  Pos pos;
  // The 's' is read as kAdj, the same part of speech that was written as 'a' above, so both
  // spellings name one synset.
  ASSERT_TRUE(ParseSynsetId("wn:00014358s", &offset, &pos));
  EXPECT_EQ(offset, 14358u);
  EXPECT_EQ(pos, kAdj);
  // The first and last are one character short and one too long. The others have the right length
  // and fail on the final letter, the prefix and a letter among the digits.
  for (const char* bad : {"wn:0001435s", "wn:00014358x", "xx:00014358n", "wn:0001435xn", "wn:00014358nn"})
    EXPECT_FALSE(ParseSynsetId(bad, &offset, &pos)) << bad;
}

TEST(WordNetFormat, LinesSkipTheLicenceAndLoseTheirCarriageReturn) {
  std::vector<std::pair<std::string, size_t>> seen;
  ForEachLine("  1 licence\n\nfirst\r\nsecond", [&](std::string_view line, size_t number) {
    seen.push_back({std::string(line), number});
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{{"first", 3}, {"second", 4}}));
  EXPECT_FALSE(HasEntries("  1 licence\n  2 more\n\n"));
  EXPECT_FALSE(HasEntries(""));
  EXPECT_TRUE(HasEntries("  1 licence\nx"));
}

}  // namespace
}  // namespace lumora::wordnet
