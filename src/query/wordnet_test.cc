/*
 * Tests the WordNet labels in two ways. The first tests read an installed database and are skipped
 * without one, apart from the one that opens a missing folder. The others build a tiny database
 * with true offsets, spoil one of its files and run the lumora-query program on it, comparing its
 * rows and its exact error output.
 */
#include "query/wordnet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "query/query_test_support.h"

namespace lumora::query {
namespace {

constexpr const char* kWordNet = "/usr/share/wordnet";

TEST(WordNetTest, LabelsOfKnownIds) {
  // The ids and glosses below are those of a real database and cannot be checked against anything
  // else.
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  WordNet wordnet = OpenWordNet(kWordNet);
  ASSERT_TRUE(wordnet.available);
  struct Case {
    const char* id;
    std::vector<std::string> lemmas;
    const char* gloss_start;
  };
  const Case cases[] = {
      {"wn:09213565n", {"bank"}, "sloping land (especially the slope beside a body of water)"},
      {"wn:08420278n", {"depository_financial_institution", "bank", "banking_concern", "banking_company"},
       "a financial institution that accepts deposits"},
      {"wn:00001740n", {"entity"}, "that which is perceived or known or inferred"},
      {"wn:00332672v", {"run", "unravel"}, "become undone"},
      // A satellite, written either way, with the marker after its lemma dropped.
      {"wn:00014358a", {"abounding", "galore"}, "existing in abundance"},
      {"wn:00014358s", {"abounding", "galore"}, "existing in abundance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SynsetLabel label;
    ASSERT_TRUE(LookupSynset(wordnet, c.id, &label));
    EXPECT_EQ(label.lemmas, c.lemmas);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // glosses go on with examples after it.
    EXPECT_EQ(label.gloss.rfind(c.gloss_start, 0), 0u) << label.gloss;
    EXPECT_NE(label.gloss.back(), ' ');
  }
  // Offsets that open no line, or no WordNet id at all.
  SynsetLabel label;
  // The first id points one byte into a line, the second has a noun's offset with the verb letter,
  // and the third lies past the end of the file. Offset 0 does open a line, but a licence line
  // that does not begin with those digits.
  for (const char* id : {"wn:09213566n", "wn:09213565v", "wn:99999999n", "wn:00000000n", "bank", "ABCDEFGHIJKL"}) {
    EXPECT_FALSE(LookupSynset(wordnet, id, &label)) << id;
  }
}

TEST(WordNetTest, SynsetsOfALemma) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  WordNet wordnet = OpenWordNet(kWordNet);
  // The capital letter checks that the word is lowered before the lookup.
  const std::vector<std::string>& bank = SynsetIdsOfLemma(&wordnet, "Bank");
  // 10 noun senses and 8 verb senses in WordNet 3.0.
  EXPECT_EQ(bank.size(), 18u);
  EXPECT_NE(std::find(bank.begin(), bank.end(), "wn:09213565n"), bank.end());
  EXPECT_NE(std::find(bank.begin(), bank.end(), "wn:08420278n"), bank.end());
  const std::vector<std::string>& galore = SynsetIdsOfLemma(&wordnet, "galore");
  // Satellites are listed under 'a', as lumora-annotate writes them.
  EXPECT_NE(std::find(galore.begin(), galore.end(), "wn:00014358a"), galore.end());
  EXPECT_TRUE(SynsetIdsOfLemma(&wordnet, "no_such_lemma_anywhere").empty());
}

TEST(WordNetTest, AMissingFolderGivesNoLabels) {
  WordNet wordnet = OpenWordNet("/nonexistent/wordnet");
  EXPECT_FALSE(wordnet.available);
  SynsetLabel label;
  // With no file mapped, a well-formed id must simply fail, and the lemma below must give an empty
  // list, not an error.
  EXPECT_FALSE(LookupSynset(wordnet, "wn:09213565n", &label));
  EXPECT_TRUE(SynsetIdsOfLemma(&wordnet, "bank").empty());
}


// A small database folder whose data files hold real offsets, and vectors
// with one synset of each of its two parts of speech.
class WordNetFolderTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, as Path is used straight after it.
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir(Path("wn").c_str(), 0700), 0);
    // The returned ids are needed below: the index line takes its offset from the noun's, and the
    // vector file uses both as row names.
    noun_ = WriteData("noun", 'n', "bank", "sloping land");
    verb_ = WriteData("verb", 'v', "bank", "tip laterally");
    testing::WriteFile(Path("wn/index.noun"), "  1 licence\nbank n 1 0 1 0 " + noun_.substr(3, 8) + "\n");
    // The cosines with "shore" are about 0.99 for the noun and 0.11 for the verb, which fixes the
    // order of the two result rows.
    testing::WriteFile(Path("v.txt"), testing::TextVectors({{"shore", {1, 0}}, {noun_, {0.9f, 0.1f}}, {verb_, {0.1f, 0.9f}}}));
  }
  // data.<name> with a licence line and one synset at its true offset; its id.
  std::string WriteData(const char* name, char pos, const char* lemma, const char* gloss) {
    // These two lines take 19 and 16 bytes, so the synset starts at offset 35 and its id is
    // "wn:00000035n" or "wn:00000035v". Both files have the same header, so the ids differ only in
    // their letter.
    std::string text = "  1 a licence line\n  2 and another\n";
    char line[200];
    // The size of the text so far is the offset of this line, which is what makes the lookup work.
    // The two blanks after the gloss must not appear in the output.
    snprintf(line, sizeof line, "%08zu 03 %c 01 %s 0 000 | %s  \n", text.size(), pos, lemma, gloss);
    // Twelve characters and the terminating zero.
    char id[13];
    snprintf(id, sizeof id, "wn:%08zu%c", text.size(), pos);
    testing::WriteFile(Path(std::string("wn/data.") + name), text + line);
    return id;
  }
  testing::RunResult Query() {
    std::vector<std::string> command{LUMORA_QUERY_BINARY, "-vectors", Path("v.txt"), "-wordnet", Path("wn"),
                                     "-neighbours", "shore", "-k", "2"};
    // A reader that waits on a FIFO fails here instead of hanging the test.
    testing_support::RunResult r = testing_support::RunCommand(command, ".", [] { alarm(20); });
    // The two result types name their fields differently, so the result is carried over field by
    // field.
    return testing::RunResult{r.status, std::move(r.output), std::move(r.errors)};
  }
  std::string noun_, verb_;
};

TEST_F(WordNetFolderTest, AnUnusableNounFileIsNamedOnceAndTheVerbsKeepTheirLabels) {
  const std::string path = Path("wn/data.noun");
  const std::string unlabelled = "; its synsets are shown without labels\n";
  std::string good = testing::ReadFile(path);
  std::string crlf;
  // Each line grows by one byte, so the synset moves from 35 to 37 while its text and id still say
  // 35.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Each case changes data.noun in place and gives the whole error output expected from it.
  // "header cut" drops the licence lines, so the synset stands at 0 but claims 35. The FIFO case
  // removes the file first because mkfifo fails on a path that exists.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string warning;
  } cases[] = {
      {"intact", [] {}, ""},
      {"missing", [&] { unlink(path.c_str()); },
       "lumora-query: cannot read WordNet file " + path + ": No such file or directory" + unlabelled},
      {"empty", [&] { testing::WriteFile(path, ""); }, "lumora-query: empty WordNet file " + path + unlabelled},
      {"licence only", [&] { testing::WriteFile(path, "  1 a licence line\n"); },
       "lumora-query: empty WordNet file " + path + unlabelled},
      {"CRLF", [&] { testing::WriteFile(path, crlf); },
       "lumora-query: WordNet file " + path + " has CRLF line ends, so its offsets miss its lines" + unlabelled},
      {"header cut", [&] { testing::WriteFile(path, good.substr(good.find("0000"))); },
       "lumora-query: WordNet file " + path + " has offsets that miss its lines" + unlabelled},
      {"FIFO", [&] { unlink(path.c_str()), mkfifo(path.c_str(), 0600); },
       "lumora-query: cannot read WordNet file " + path + ": not a regular file" + unlabelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    testing::RunResult r = Query();
    // An unusable data file costs labels, not the run.
    EXPECT_EQ(r.status, 0);
    // The whole error output is compared, so a warning printed twice, or one about another file,
    // fails as well.
    EXPECT_EQ(r.err, c.warning);
    auto rows = testing::TsvRows(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], noun_);
    // Column 5 holds the gloss. The noun keeps its place in the ranking, which comes from the
    // vectors, and loses just its label.
    EXPECT_EQ(rows[0][5], c.warning.empty() ? "sloping land" : "");
    EXPECT_EQ(rows[1][1], verb_);
    EXPECT_EQ(rows[1][5], "tip laterally");
    // Removed before it is written again, since opening a FIFO left by the last case for writing
    // would wait for a reader. Where the file is already gone the call fails without effect.
    unlink(path.c_str());
    testing::WriteFile(path, good);
  }
}

TEST_F(WordNetFolderTest, AFifoIndexIsNamedAndNeverOpened) {
  const std::string path = Path("wn/index.noun");
  // mkfifo does not replace an existing file.
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The neighbours of a word read the index for the word's own synsets.
  testing::WriteFile(Path("wn/data.adj"), "");
  testing::RunResult r = Query();
  // The search itself needs only the vectors, so the run succeeds without this index.
  EXPECT_EQ(r.status, 0);
  // An empty data.adj goes unsaid: the table has no adjectives.
  EXPECT_EQ(r.err, "lumora-query: WordNet file " + path + " is not a regular file; it is passed over\n");
}

}  // namespace
}  // namespace lumora::query
