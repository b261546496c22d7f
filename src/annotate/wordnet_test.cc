#include "annotate/wordnet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Fixture;
using annotate_testing::FixtureDir;

std::string IdOf(const WordNet& wn, uint32_t synset) {
  std::string id;
  AppendSynsetId(wn.synsets[synset], &id);
  return id;
}

// Ids of a lemma's senses in one part of speech, in the index's order, with
// their tag counts.
std::vector<std::pair<std::string, uint32_t>> SensesOf(const WordNet& wn, const std::string& lemma, Pos pos) {
  std::vector<std::pair<std::string, uint32_t>> senses;
  const Lemma* entry = FindLemma(wn, lemma);
  if (!entry) return senses;
  for (uint32_t s = entry->pos_begin[pos]; s < entry->pos_begin[pos + 1]; ++s)
    senses.push_back({IdOf(wn, wn.senses[s].synset), wn.senses[s].tag_count});
  return senses;
}

TEST(WordNet, IndexGivesSensesInOrderWithTagCounts) {
  const WordNet& wn = Fixture();
  using Senses = std::vector<std::pair<std::string, uint32_t>>;
  EXPECT_EQ(SensesOf(wn, "bank", kNoun), (Senses{{"wn:00000002n", 5}, {"wn:00000001n", 3}}));
  EXPECT_EQ(SensesOf(wn, "bank", kVerb), (Senses{{"wn:00000101v", 4}}));
  EXPECT_TRUE(SensesOf(wn, "bank", kAdj).empty());
  // A satellite is written as an adjective; its count comes from a key of type 5.
  EXPECT_EQ(SensesOf(wn, "steep", kAdj), (Senses{{"wn:00000201a", 0}, {"wn:00000202a", 7}}));
  EXPECT_EQ(FindLemma(wn, "nonexistent"), nullptr);
}

TEST(WordNet, HyphenatedLemmasAreFoundWithUnderscores) {
  const WordNet& wn = Fixture();
  EXPECT_TRUE(HasSenses(wn, "well-known", kAdj));
  EXPECT_TRUE(HasSenses(wn, "well_known", kAdj));
  EXPECT_FALSE(HasSenses(wn, "well_known", kNoun));
}

TEST(WordNet, LinksRunBothWaysWithoutRepeats) {
  const WordNet& wn = Fixture();
  auto linked = [&](const std::string& a, const std::string& b) {
    uint32_t from = UINT32_MAX, to = UINT32_MAX;
    for (uint32_t s = 0; s < wn.synsets.size(); ++s) {
      if (IdOf(wn, s) == a) from = s;
      if (IdOf(wn, s) == b) to = s;
    }
    const Synset& synset = wn.synsets[from];
    return std::count(wn.links.begin() + synset.links_begin, wn.links.begin() + synset.links_end, to);
  };
  EXPECT_EQ(linked("wn:00000005n", "wn:00000001n"), 1);  // river -> bank, as written
  EXPECT_EQ(linked("wn:00000001n", "wn:00000005n"), 1);  // and back
  EXPECT_EQ(linked("wn:00000001n", "wn:00000101v"), 1);  // both directions written: once
  EXPECT_EQ(linked("wn:00000001n", "wn:00000002n"), 0);
}

TEST(WordNet, MultiwordLemmasAreIndexedAsTheyMayBeSpelled) {
  const WordNet& wn = Fixture();
  auto most_words = [&](const char* s) {
    const MultiwordPrefix* prefix = wn.multiword_prefixes.Get(s);
    return prefix ? prefix->reach : 0;
  };
  EXPECT_EQ(most_words("new"), 2);
  EXPECT_EQ(most_words("depository"), 3);
  EXPECT_EQ(most_words("depository_financial"), 3);
  EXPECT_EQ(most_words("looked"), 2);  // look_up, inflected
  EXPECT_EQ(most_words("bank"), 0);
  auto spelled = [&](const char* s) {
    const MultiwordPrefix* prefix = wn.multiword_prefixes.Get(s);
    return prefix && prefix->spelling;
  };
  for (const char* s : {"new_york", "looks_up", "looked_up", "looking_up", "looking_glasses", "well_known"})
    EXPECT_TRUE(spelled(s)) << s;
  for (const char* s : {"new", "looked_ups", "new_yorkk", "well-known"}) EXPECT_FALSE(spelled(s)) << s;
}

class WordNetFiles : public annotate_testing::TempDirTest {
 protected:
  // A copy of the fixture in the scratch folder.
  void SetUp() override {
    TempDirTest::SetUp();
    for (const auto& entry : std::filesystem::directory_iterator(FixtureDir()))
      std::filesystem::copy_file(entry.path(), Path(entry.path().filename().string()));
  }
};

// A FIFO where a database file belongs would block the load for good (its
// open waits for a writer): the run ends at once, naming it. The alarm turns
// a regression into a failure rather than a hang.
TEST_F(WordNetFiles, AFifoInTheDatabaseIsRefusedByName) {
  for (const char* name : {"data.noun", "index.adv", "cntlist.rev", "adj.exc"}) {
    SCOPED_TRACE(name);
    std::string saved = annotate_testing::ReadBytes(Path(name));
    std::filesystem::remove(Path(name));
    ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    lumora::testing_support::RunResult r = lumora::testing_support::RunCommand(
        {LUMORA_ANNOTATE_BINARY, "-input", "-", "-output", "-", "-wordnet", dir_, "-tagger", "none"}, ".", [] { alarm(20); }, "bank\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "lumora-annotate: WordNet file " + Path(name) + " is not a regular file\n");
    std::filesystem::remove(Path(name));
    annotate_testing::WriteBytes(Path(name), saved);
  }
}

// An empty index.noun once gave a run without a single noun, and exit 0.
TEST_F(WordNetFiles, AnEmptyFileEndsTheRunByName) {
  annotate_testing::WriteBytes(Path("index.noun"), "");
  annotate_testing::Run r = annotate_testing::RunAnnotate({"-input", "-", "-output", "-", "-wordnet", dir_, "-tagger", "none"}, "the bank\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lumora-annotate: empty WordNet file " + Path("index.noun") + "\n");
}

}  // namespace

}  // namespace lumora::annotate
