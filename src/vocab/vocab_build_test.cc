#include "vocab/vocab_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli/test_support.h"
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
  long long file_size = 0;
  std::string output;
};

class BuildingPass : public testing_support::FreshStateTest {
 protected:

  // Runs the pass of the mode over `corpus` with min_count 1 and debug 0.
  Pass Build(const std::string& corpus, bool sense_mode) {
    testing_support::ResetState();
    std::string path = dir_ + "/corpus.txt";
    testing_support::WriteFile(path, corpus);
    snprintf(train_file, sizeof(train_file), "%s", path.c_str());
    min_count = 1;
    debug_mode = 0;
    senses = sense_mode;
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    if (sense_mode) LearnSensesVocabFromTrainFile();
    else LearnSynsetsVocabFromTrainFile();
    fflush(stdout);
    Pass pass;
    pass.output = ::testing::internal::GetCapturedStdout();
    for (long long i = 0; i < vocab_size; i++)
      pass.words.push_back({std::string(vocab[i].text), vocab[i].count, vocab[i].annotated_count});
    for (long long i = 0; i < synsets_vocab_size; i++)
      pass.synsets.push_back({std::string(synsets_vocab[i].text), synsets_vocab[i].count});
    pass.train_words = train_words;
    pass.train_synsets = train_synsets;
    pass.file_size = file_size;
    for (long long i = 0; i < vocab_size; i++) EXPECT_EQ(SearchVocab(vocab[i].text), i);
    for (long long i = 0; i < synsets_vocab_size; i++) EXPECT_EQ(SearchSynVocab(synsets_vocab[i].text), i);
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
      EXPECT_EQ(pass.file_size, static_cast<long long>(c.corpus.size()));
      EXPECT_EQ(pass.output, sense_mode ? "Making a vocabulary of senses....\n" : "Making a vocabulary of synsets....\n");
    }
  }
}

TEST_F(BuildingPass, FileSizeCountsEveryByte) {
  // Carriage returns are skipped by the reader but belong to the corpus;
  // the trailing token is dropped but its bytes count too.
  const std::string corpus = "a\r\nb\r\r \r\n\r\nlast";
  Pass pass = Build(corpus, false);
  EXPECT_EQ(pass.file_size, static_cast<long long>(corpus.size()));
  EXPECT_EQ(pass.words, (Entries{{"</s>", 3}, {"a", 1}, {"b", 1}}));
  // A corpus larger than any read buffer.
  std::string big;
  while (big.size() < 3'500'000) big += "word\r\n";
  pass = Build(big, false);
  EXPECT_EQ(pass.file_size, static_cast<long long>(big.size()));
  EXPECT_EQ(pass.train_words, static_cast<long long>(big.size() / 6 * 2));
}

TEST_F(BuildingPass, MinCountAndTargetSettingApply) {
  // Annotations are counted whatever synset_target_usage says.
  testing_support::ResetState();
  std::string path = dir_ + "/corpus.txt";
  testing_support::WriteFile(path, "w%&$ABCDEFGHIJKL w%&$ABCDEFGHIJKL w x w%&$MNOPQRSTUVWX\n");
  snprintf(train_file, sizeof(train_file), "%s", path.c_str());
  min_count = 2;
  debug_mode = 0;
  synset_target_usage = 0;
  ::testing::internal::CaptureStdout();
  LearnSynsetsVocabFromTrainFile();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(vocab_size, 2);
  EXPECT_STREQ(vocab[0].text, "</s>");  // counted once, below min_count, kept
  EXPECT_STREQ(vocab[1].text, "w");
  EXPECT_EQ(vocab[1].count, 4);
  EXPECT_EQ(vocab[1].annotated_count, 3);
  EXPECT_EQ(SearchVocab("x"), -1);
  ASSERT_EQ(synsets_vocab_size, 1);
  EXPECT_STREQ(synsets_vocab[0].text, "ABCDEFGHIJKL");
  EXPECT_EQ(train_words, 5);
  EXPECT_EQ(train_synsets, 2);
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
