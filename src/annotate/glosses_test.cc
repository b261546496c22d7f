// The glosses corpus: every synset a line, its lemmas annotated with it.
#include "annotate/glosses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "annotate/test_support.h"
#include "base/error.h"
#include "wordnet/format.h"

namespace lumora::annotate {
namespace {

TEST(GlossCorpus, LemmasCarryTheSynsetTheNeighboursFollowAndTheGlossWordsStandApart) {
  // The synsets the cases point to.
  const char* neighbour_lines[] = {
      "00000004 14 n 01 institution 0 000 | an organization founded for a purpose",
      "00000020 06 n 02 Computer_Screen 0 computer_display 0 000 | a screen",
      "00000021 09 n 02 computer_science 0 computing 0 000 | the branch of engineering",
      "00000101 31 v 01 bank 0 000 | rely on",
  };
  std::vector<wordnet::DataLine> neighbours(std::size(neighbour_lines));
  SynsetLemmas lemmas;
  for (size_t i = 0; i < neighbours.size(); ++i) {
    ASSERT_TRUE(wordnet::ParseDataLine(neighbour_lines[i], &neighbours[i])) << neighbour_lines[i];
    lemmas.Add(wordnet::PosOfLetter(neighbours[i].ss_type) == 1 ? wordnet::kVerb : wordnet::kNoun, neighbours[i]);
  }
  struct Case {
    const char* data_line;
    wordnet::Pos pos;
    const char* expected;
  } cases[] = {
      {"00000002 14 n 02 bank 0 depository_financial_institution 0 001 @ 00000004 n 0000 | a financial "
       "institution; \"he cashed a check at the bank\"  ",
       wordnet::kNoun,
       "bank%&$wn:00000002n depository_financial_institution%&$wn:00000002n institution a financial institution "
       "he cashed a check at the bank"},
      // Satellites are written as adjectives; markers such as (p) go.
      {"00000007 00 s 01 afloat(p) 0 000 | borne on the water (or as if); \"the ship is afloat, at last!\"",
       wordnet::kAdj, "afloat%&$wn:00000007a borne on the water ( or as if ) the ship is afloat , at last !"},
      // Neighbours in pointer order, across parts of speech, lemmas split into
      // lower-case words, each word once; a pointer to a synset not known is
      // passed over, and an empty gloss leaves the lemmas and neighbours.
      {"00000022 06 n 01 window 0 005 #p 00000020 n 0000 ;c 00000021 n 0000 + 00000101 v 0101 @ 00000099 n 0000 "
       "~ 00000004 n 0000 | ",
       wordnet::kNoun, "window%&$wn:00000022n computer screen display science computing bank institution"},
  };
  for (const Case& c : cases) {
    wordnet::DataLine parsed;
    ASSERT_TRUE(wordnet::ParseDataLine(c.data_line, &parsed)) << c.data_line;
    EXPECT_EQ(GlossLine(parsed, c.pos, lemmas), c.expected);
  }
}

// The whole corpus of the fixture database: pointers reach across the files
// (the noun bank's line names the verb's lemma, and back).
TEST(GlossCorpus, FixtureLinesNameTheirNeighbours) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  WriteGlossCorpus(LUMORA_ANNOTATE_TESTDATA "/wordnet", out);
  rewind(out);
  std::string corpus;
  for (int c; (c = fgetc(out)) != EOF;) corpus += char(c);
  fclose(out);
  for (const char* line : {
           "bank%&$wn:00000001n slope incline bank sloping land beside water they pulled the canoe up on the "
           "bank\n",
           "slope%&$wn:00000003n incline%&$wn:00000003n an elevated geological formation\n",
           "river%&$wn:00000005n bank a large natural stream of water\n",
           "firedog%&$wn:00000014n dog%&$wn:00000014n river metal supports for logs in a fireplace\n",
           "bank%&$wn:00000101v bank rely on you can bank on that\n",
           "abrupt%&$wn:00000202a steep%&$wn:00000202a steep extremely steep\n",
       })
    EXPECT_NE(corpus.find(line), std::string::npos) << line << corpus;
}

// A pointer to a synset that no data file holds is a damaged database.
TEST(GlossCorpus, PointerToAMissingSynsetNamesTheFileAndLine) {
  std::string dir = testing::TempDir() + "/glosses-missing";
  std::filesystem::create_directories(dir);
  for (const char* pos : {"noun", "verb", "adj", "adv"})
    annotate_testing::WriteBytes(dir + "/data." + pos,
                                 std::string(pos) == "verb" ? "00000101 31 v 01 bank 0 001 @ 00000007 v 0000 | rely on\n"
                                                            : "");
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  try {
    WriteGlossCorpus(dir, out);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "malformed WordNet file " + dir + "/data.verb at line 1: pointer to a missing synset");
  }
  fclose(out);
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
