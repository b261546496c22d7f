// The glosses corpus: every synset a line, its lemmas annotated with it.
#include "annotate/glosses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "annotate/test_support.h"
#include "wordnet/format.h"

namespace lumora::annotate {
namespace {

// Each literal line goes through ParseDataLine and GlossLine, and the whole result is compared, so
// word order, spacing and the place of each annotation are pinned together. In the first case
// "institution" stays plain although a lemma ends in it: a gloss word is annotated only when it
// equals an entire lemma.
TEST(GlossCorpus, LemmasCarryTheSynsetAndTheGlossWordsStandApart) {
  struct Case {
    const char* data_line;
    wordnet::Pos pos;
    const char* expected;
  } cases[] = {
      {"00000002 14 n 02 bank 0 depository_financial_institution 0 001 @ 00000004 n 0000 | a financial "
       "institution; \"he cashed a check at the bank\"  ",
       wordnet::kNoun,
       "bank%&$wn:00000002n depository_financial_institution%&$wn:00000002n a financial institution he cashed a "
       "check at the bank%&$wn:00000002n"},
      // Satellites are written as adjectives; markers such as (p) go.
      {"00000007 00 s 01 afloat(p) 0 000 | borne on the water (or as if); \"the ship is afloat, at last!\"",
       wordnet::kAdj, "afloat%&$wn:00000007a borne on the water ( or as if ) the ship is afloat%&$wn:00000007a , at last !"},
  };
  for (const Case& c : cases) {
    wordnet::DataLine parsed;
    ASSERT_TRUE(wordnet::ParseDataLine(c.data_line, &parsed)) << c.data_line;
    EXPECT_EQ(GlossLine(parsed, c.pos), c.expected);
  }
}

TEST(GlossCorpus, EverySynsetOfTheDatabaseGivesOneLine) {
  // The corpus goes to an unnamed temporary file, which fclose removes.
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  long long lines = WriteGlossCorpus(LUMORA_ANNOTATE_TESTDATA "/wordnet", out);
  rewind(out);
  long long feeds = 0;
  // Line feeds are counted in the bytes written, independently of the returned count; c is an int
  // so that EOF differs from a 0xFF byte.
  for (int c; (c = fgetc(out)) != EOF;) feeds += c == '\n';
  fclose(out);
  long long synsets = 0;
  for (const char* pos : {"noun", "verb", "adj", "adv"}) {
    std::string contents;
    ASSERT_TRUE(wordnet::ReadWholeFile(std::string(LUMORA_ANNOTATE_TESTDATA "/wordnet/data.") + pos, &contents));
    // The comma expression counts the line and returns true, as WriteGlossCorpus's own callback
    // does.
    wordnet::ForEachLine(contents, [&](std::string_view, size_t) { return ++synsets, true; });
  }
  EXPECT_EQ(lines, synsets);
  EXPECT_EQ(feeds, synsets);
}

}  // namespace
}  // namespace lumora::annotate
