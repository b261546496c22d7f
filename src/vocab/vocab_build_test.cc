#include "vocab/vocab_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "testing/test_support.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

// One entry as a test sees it: text, count and, for words, annotated count.
struct Entry {
  std::string text;
  long long count;
  long long annotated = 0;
  bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& e, std::ostream* os) {
  *os << ::testing::PrintToString(e.text) << ":" << e.count << "/" << e.annotated;
}
using Entries = std::vector<Entry>;

struct Pass {
  Entries words;
  Entries synsets;
  long long train_words = 0;
  long long train_synsets = 0;
  std::string output;
};

class BuildingPass : public testing_support::ScratchDirTest {
 protected:

  // Runs the pass of the mode over `corpus` with min_count 1 and debug 0.
  Pass Build(const std::string& corpus, bool sense_mode) {
    std::string path = dir_ + "/corpus.txt";
    testing_support::WriteFile(path, corpus);
    const VocabSettings settings{1, 0};
    Vocabulary words, synsets;
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    Pass pass;
    if (sense_mode) LearnSensesVocabFromTrainFile(path, settings, words, synsets);
    else LearnSynsetsVocabFromTrainFile(path, settings, words, synsets);
    fflush(stdout);
    pass.output = ::testing::internal::GetCapturedStdout();
    for (long long i = 0; i < words.size; i++)
      pass.words.push_back({std::string(words.entries[i].text), words.entries[i].count, words.entries[i].annotated_count});
    for (long long i = 0; i < synsets.size; i++)
      pass.synsets.push_back({std::string(synsets.entries[i].text), synsets.entries[i].count});
    pass.train_words = words.total;
    pass.train_synsets = synsets.total;
    for (long long i = 0; i < words.size; i++) EXPECT_EQ(SearchVocab(words, words.entries[i].text), i);
    for (long long i = 0; i < synsets.size; i++) EXPECT_EQ(SearchVocab(synsets, synsets.entries[i].text), i);
    return pass;
  }
};

TEST_F(BuildingPass, CountsWordsAnnotationsAndSenses) {
  const std::string kId = "ABCDEFGHIJKL";
  struct Case {
    const char* what;
    std::string corpus;
    Entries words;
    Entries synsets;  // synset mode
    Entries senses;   // sense mode
  } cases[] = {
      {"one annotated token", "a b%&$ABCDEFGHIJKL b\n",
       {{"</s>", 1}, {"b", 2, 1}, {"a", 1}}, {{kId, 1}}, {{"b_" + kId, 1}}},
      // The last token has no separator after it and is not used.
      {"no final line feed", "a b%&$ABCDEFGHIJKL b",
       {{"</s>", 0}, {"a", 1}, {"b", 1, 1}}, {{kId, 1}}, {{"b_" + kId, 1}}},
      {"same id twice in one token", "w%&$ABCDEFGHIJKL%&$ABCDEFGHIJKL\n",
       {{"</s>", 1}, {"w", 1, 1}}, {{kId, 2}}, {{"w_" + kId, 2}}},
      // Empty word part: counted as a word, its annotations are not.
      {"token starting with the separator", "%&$ABCDEFGHIJKL x\n",
       {{"</s>", 1}, {"", 1}, {"x", 1}}, {}, {}},
      // One id under two words: one synset, two senses.
      {"one id under two words", "a%&$ABCDEFGHIJKL b%&$ABCDEFGHIJKL a\n",
       {{"</s>", 1}, {"a", 2, 1}, {"b", 1, 1}}, {{kId, 2}}, {{"a_" + kId, 1}, {"b_" + kId, 1}}},
      {"ids cut short", "x%&$ABC y%&$\n",
       {{"</s>", 1}, {"x", 1, 1}, {"y", 1, 1}}, {{"ABC", 1}, {"", 1}}, {{"x_ABC", 1}, {"y_", 1}}},
      // The token buffer still holds the longer token before it past the
      // terminator: the walk must not search there.
      {"id cut short after a longer token", "p%&$MNOPQRSTUVWX%&$ABCDEFGHIJKL x%&$ABC\n",
       {{"</s>", 1}, {"p", 1, 1}, {"x", 1, 1}}, {{"MNOPQRSTUVWX", 1}, {kId, 1}, {"ABC", 1}},
       {{"p_MNOPQRSTUVWX", 1}, {"p_" + kId, 1}, {"x_ABC", 1}}},
      {"two annotations sorted by count",
       "p%&$MNOPQRSTUVWX%&$ABCDEFGHIJKL q%&$ABCDEFGHIJKL\n\n",
       {{"</s>", 2}, {"p", 1, 1}, {"q", 1, 1}}, {{kId, 2}, {"MNOPQRSTUVWX", 1}},
       {{"p_MNOPQRSTUVWX", 1}, {"p_" + kId, 1}, {"q_" + kId, 1}}},
      {"no annotation", "a\r\nb a\n", {{"</s>", 2}, {"a", 2}, {"b", 1}}, {}, {}},
      {"empty corpus", "", {{"</s>", 0}}, {}, {}},
  };
  for (const Case& c : cases) {
    for (bool sense_mode : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (sense_mode ? " (senses)" : " (synsets)"));
      Pass pass = Build(c.corpus, sense_mode);
      EXPECT_EQ(pass.words, c.words);
      const Entries& keys = sense_mode ? c.senses : c.synsets;
      EXPECT_EQ(pass.synsets, keys);
      long long words_total = 0, keys_total = 0;
      for (const Entry& e : c.words) words_total += e.count;
      for (const Entry& e : keys) keys_total += e.count;
      EXPECT_EQ(pass.train_words, words_total);
      EXPECT_EQ(pass.train_synsets, keys_total);
      EXPECT_EQ(pass.output, sense_mode ? "Making a vocabulary of senses....\n" : "Making a vocabulary of synsets....\n");
    }
  }
}

TEST_F(BuildingPass, CarriageReturnsAndReadBuffers) {
  // Carriage returns are skipped by the reader; the trailing token is
  // dropped.
  const std::string corpus = "a\r\nb\r\r \r\n\r\nlast";
  Pass pass = Build(corpus, false);
  EXPECT_EQ(pass.words, (Entries{{"</s>", 3}, {"a", 1}, {"b", 1}}));
  // A corpus larger than any read buffer.
  std::string big;
  while (big.size() < 3'500'000) big += "word\r\n";
  pass = Build(big, false);
  EXPECT_EQ(pass.train_words, static_cast<long long>(big.size() / 6 * 2));
}

TEST_F(BuildingPass, MinCountAndTargetSettingApply) {
  // Annotations are counted whatever synset_target_usage says.
  std::string path = dir_ + "/corpus.txt";
  testing_support::WriteFile(path, "w%&$ABCDEFGHIJKL w%&$ABCDEFGHIJKL w x w%&$MNOPQRSTUVWX\n");
  const VocabSettings settings{2, 0};
  Vocabulary words, synsets;
  ::testing::internal::CaptureStdout();
  LearnSynsetsVocabFromTrainFile(path, settings, words, synsets);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(words.size, 2);
  EXPECT_STREQ(words.entries[0].text, "</s>");  // counted once, below min_count, kept
  EXPECT_STREQ(words.entries[1].text, "w");
  EXPECT_EQ(words.entries[1].count, 4);
  EXPECT_EQ(words.entries[1].annotated_count, 3);
  EXPECT_EQ(SearchVocab(words, "x"), -1);
  ASSERT_EQ(synsets.size, 1);
  EXPECT_STREQ(synsets.entries[0].text, "ABCDEFGHIJKL");
  EXPECT_EQ(words.total, 5);
  EXPECT_EQ(synsets.total, 2);
}

TEST_F(BuildingPass, LongTokensAndOddBytes) {
  // The longest annotated token: a 395-byte word part and one separator.
  std::string word(395, 'w');
  Pass pass = Build(word + "%&$" + std::string(200, 'i') + " " + std::string(1000, 'z') + "\n", true);
  EXPECT_EQ(pass.words, (Entries{{"</s>", 1}, {word, 1, 1}, {std::string(398, 'z'), 1}}));
  EXPECT_EQ(pass.synsets, (Entries{{word + "_", 1}}));
  // NUL bytes cut a token's text short; bytes above 127 are kept as they are.
  static const char kBytes[] = "a\0b a \xE9%&$\xE9\xE9\xE9\0x \n";
  pass = Build(std::string(kBytes, sizeof(kBytes) - 1), false);
  EXPECT_EQ(pass.words, (Entries{{"</s>", 1}, {"a", 2}, {"\xE9", 1, 1}}));
  EXPECT_EQ(pass.synsets, (Entries{{"\xE9\xE9\xE9", 1}}));
}

}  // namespace

}  // namespace lumora
