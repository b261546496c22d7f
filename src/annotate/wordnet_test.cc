#include "annotate/wordnet.h"

#include <gtest/gtest.h>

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

TEST(WordNet, DataLineIsTakenApart) {
  DataLine line;
  ASSERT_TRUE(ParseDataLine(
      "00000202 00 s 02 abrupt 0 steep(p) 1 001 & 00000201 a 0000 | extremely steep; \"a steep climb\"", &line));
  EXPECT_EQ(line.offset, 202u);
  EXPECT_EQ(line.ss_type, 's');
  EXPECT_EQ(line.words, (std::vector<std::string_view>{"abrupt", "steep"}));
  ASSERT_EQ(line.pointers.size(), 1u);
  EXPECT_EQ(line.pointers[0].offset, 201u);
  EXPECT_EQ(line.gloss, "extremely steep; \"a steep climb\"");
  for (const char* bad : {"", "00000001 17 x 01 bank 0 000 | ?", "00000001 17 n 02 bank 0 000 | two words, one given",
                          "00000001 17 n 01 bank 0 001 @ 0000000x n 0000 | bad offset"})
    EXPECT_FALSE(ParseDataLine(bad, &line)) << bad;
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

TEST_F(WordNetFiles, MissingFileIsNamedWithThePackage) {
  for (const char* name : {"index.noun", "data.adv", "verb.exc", "cntlist.rev"}) {
    SCOPED_TRACE(name);
    std::string saved = annotate_testing::ReadBytes(Path(name));
    std::filesystem::remove(Path(name));
    WordNet wn;
    std::string error;
    EXPECT_FALSE(LoadWordNet(dir_, &wn, &error));
    EXPECT_NE(error.find(Path(name)), std::string::npos) << error;
    EXPECT_NE(error.find("wordnet-base"), std::string::npos) << error;
    annotate_testing::WriteBytes(Path(name), saved);
  }
}

TEST_F(WordNetFiles, MalformedLinesAreNamedByFileAndLine) {
  struct Case {
    const char* file;
    const char* append;
    const char* expected;
  } cases[] = {
      {"data.noun", "00000099 05 n 01 cat 0 001 @ 00000098 n 0000 | points nowhere\n", "data.noun at line 17"},
      {"data.noun", "00000007 05 n 01 dog 0 000 | listed twice\n", "twice"},
      {"index.noun", "cat n 1 0 1 0 00000098\n", "index.noun at line 18"},
      {"index.verb", "cat v two 0 1 0 00000101\n", "index.verb at line 7"},
      {"cntlist.rev", "bank 1 5\n", "cntlist.rev at line 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.append);
    std::string saved = annotate_testing::ReadBytes(Path(c.file));
    annotate_testing::WriteBytes(Path(c.file), saved + c.append);
    WordNet wn;
    std::string error;
    EXPECT_FALSE(LoadWordNet(dir_, &wn, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    annotate_testing::WriteBytes(Path(c.file), saved);
  }
  WordNet wn;
  std::string error;
  EXPECT_TRUE(LoadWordNet(dir_, &wn, &error)) << error;
}

TEST_F(WordNetFiles, OfSeveralFaultsTheOneFirstInReadingOrderIsNamed) {
  // The data files and the lemma files are read at once: the message is
  // still the one a reading file by file meets first.
  struct Fault {
    const char* file;
    const char* append;
  };
  const Fault unknown_offset{"index.verb", "cat v 1 0 1 0 00000098\n"};
  const Fault bad_count{"cntlist.rev", "bank 1 5\n"};
  const Fault bad_data{"data.adv", "garbage\n"};
  struct Case {
    std::vector<Fault> faults;
    const char* expected;
  } cases[] = {
      {{unknown_offset, bad_count}, "index.verb at line 7: missing or unknown synset offset"},
      {{bad_count, bad_data}, "data.adv at line"},
      {{unknown_offset, bad_data}, "data.adv at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> saved;
    for (const Fault& f : c.faults) {
      saved.push_back(annotate_testing::ReadBytes(Path(f.file)));
      annotate_testing::WriteBytes(Path(f.file), saved.back() + f.append);
    }
    WordNet wn;
    std::string error;
    EXPECT_FALSE(LoadWordNet(dir_, &wn, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    for (size_t i = 0; i < c.faults.size(); ++i) annotate_testing::WriteBytes(Path(c.faults[i].file), saved[i]);
  }
}

}  // namespace

}  // namespace lumora::annotate
