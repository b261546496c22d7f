#include "vocab/vocab_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "cli/test_support.h"

namespace lumora {

namespace {

class VocabTable : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ResetState(); }
  void TearDown() override { testing_support::ResetState(); }
};

// Inserts words with their counts into the word vocabulary.
void AddWords(const std::vector<std::pair<std::string, long long>>& words) {
  for (const auto& [text, count] : words) vocab[AddWordToVocab(text.c_str())].count = count;
}

void AddSynsets(const std::vector<std::pair<std::string, long long>>& keys) {
  for (const auto& [text, count] : keys) synsets_vocab[AddWordToSynVocab(text.c_str())].count = count;
}

using Entries = std::vector<std::pair<std::string, long long>>;

Entries WordEntries() {
  Entries entries;
  for (long long i = 0; i < vocab_size; i++) entries.emplace_back(vocab[i].text, vocab[i].count);
  return entries;
}

Entries SynsetEntries() {
  Entries entries;
  for (long long i = 0; i < synsets_vocab_size; i++) entries.emplace_back(synsets_vocab[i].text, synsets_vocab[i].count);
  return entries;
}

// Every entry is found at its own index.
void ExpectAllFindable() {
  for (long long i = 0; i < vocab_size; i++) EXPECT_EQ(SearchVocab(vocab[i].text), i) << vocab[i].text;
  for (long long i = 0; i < synsets_vocab_size; i++)
    EXPECT_EQ(SearchSynVocab(synsets_vocab[i].text), i) << synsets_vocab[i].text;
}

// Texts found to share a home slot: 'dabrdd' lands on the slot of 'a'
// (97), and the other three on the last slot, 29,999,999.
constexpr const char* kSameSlotAsA = "dabrdd";
constexpr const char* kLastSlot[] = {"aajaxz", "bkqyga", "dfprra"};

// `n` texts of six letters whose slot in `table` (at its present size) is
// `slot`, or the slot of `like` when one is given.
std::vector<std::string> TextsAtSlot(const lumora::VocabTable& table, uint64_t slot, int n, const char* like = nullptr) {
  if (like) slot = TableSlot(table, like);
  std::vector<std::string> found;
  std::string text = "aaaaaa";
  while (static_cast<int>(found.size()) < n) {
    for (int k = 5; k >= 0 && ++text[k] > 'z'; k--) text[k] = 'a';
    if (TableSlot(table, text.c_str()) == slot && (!like || text != like)) found.push_back(text);
  }
  return found;
}

TEST_F(VocabTable, HashOfBytes) {
  struct Case {
    std::string text;
    uint64_t slot;
  } cases[] = {
      {"a", 97},
      {"ab", 25027},
      {"</s>", 1609500},
      {"\xE9", 19551593},  // bytes above 127 count as negative values
      {"", 0},
      {std::string(20, 'z'), 17822856},      // wraps modulo 2^64 before the slot is taken
      {std::string(10, '\xFF'), 2833014},
      {"\x80" "abc", 13235750},
      {kSameSlotAsA, 97},
      {kLastSlot[0], 29999999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetWordHash(c.text.c_str()), c.slot) << ::testing::PrintToString(c.text);
    EXPECT_EQ(GetWordHashSyn(c.text.c_str()), c.slot) << ::testing::PrintToString(c.text);
  }
}

TEST_F(VocabTable, InsertAndSearch) {
  EXPECT_EQ(SearchVocab("a"), -1);
  EXPECT_EQ(AddWordToVocab("a"), 0);
  EXPECT_EQ(AddWordToVocab("b"), 1);
  EXPECT_EQ(vocab_size, 2);
  EXPECT_EQ(vocab[1].count, 0);
  EXPECT_EQ(vocab[1].annotated_count, 0);
  EXPECT_EQ(SearchVocab("a"), 0);
  EXPECT_EQ(SearchVocab("b"), 1);
  EXPECT_EQ(SearchVocab("c"), -1);
  EXPECT_EQ(SearchVocab("A"), -1);  // exact bytes
  // The two vocabularies are separate tables.
  EXPECT_EQ(SearchSynVocab("a"), -1);
  EXPECT_EQ(AddWordToSynVocab("b"), 0);
  EXPECT_EQ(SearchSynVocab("b"), 0);
  EXPECT_EQ(synsets_vocab_size, 1);
  // Each entry owns a copy of its text.
  std::string text = "temporary";
  int index = AddWordToVocab(text.c_str());
  text[0] = 'X';
  EXPECT_STREQ(vocab[index].text, "temporary");
  EXPECT_NE(vocab[index].text, text.c_str());
}

TEST_F(VocabTable, SharedHomeSlotsStayFindable) {
  const lumora::VocabTable words = WordTable(), synsets = SynTable();
  const std::string same_as_a = TextsAtSlot(words, 0, 1, "a")[0];
  const uint64_t slot_a = TableSlot(words, "a");
  AddWords({{"a", 1}, {same_as_a, 5}});
  EXPECT_EQ(vocab_hash[slot_a], 0);
  EXPECT_EQ(vocab_hash[NextSlot(slot_a, vocab_hash_bits)], 1);  // stepped forward to the next free slot
  EXPECT_EQ(SearchVocab("a"), 0);
  EXPECT_EQ(SearchVocab(same_as_a.c_str()), 1);
  // Probing steps from the last slot round to slot 0.
  const uint64_t last = (1ull << synsets_vocab_hash_bits) - 1;
  const std::vector<std::string> at_last = TextsAtSlot(synsets, last, 3);
  AddSynsets({{at_last[0], 1}, {at_last[1], 1}});
  EXPECT_EQ(synsets_vocab_hash[last], 0);
  EXPECT_EQ(synsets_vocab_hash[0], 1);
  // An absent text of the same home slot probes past both and ends at the
  // empty slot 1 (unless slot 1 is taken already).
  ASSERT_EQ(synsets_vocab_hash[1], -1);
  EXPECT_EQ(SearchSynVocab(at_last[2].c_str()), -1);
  AddSynsets({{at_last[2], 1}});
  EXPECT_EQ(synsets_vocab_hash[1], 2);
  ExpectAllFindable();
}

TEST_F(VocabTable, PruningRebuildsTheHashTable) {
  // The first text of a shared home slot is dropped; the second must still
  // be found although it sat one slot further on.
  const lumora::VocabTable words = WordTable(), synsets = SynTable();
  const std::string same_as_a = TextsAtSlot(words, 0, 1, "a")[0];
  const uint64_t slot_a = TableSlot(words, "a");
  AddWords({{"a", 1}, {same_as_a, 5}, {"other", 2}});
  vocab[1].annotated_count = 3;
  ReduceVocab();
  EXPECT_EQ(WordEntries(), (Entries{{same_as_a, 5}, {"other", 2}}));
  EXPECT_EQ(vocab[0].annotated_count, 3);  // moved along with its entry
  EXPECT_EQ(SearchVocab(same_as_a.c_str()), 0);
  EXPECT_EQ(vocab_hash[slot_a], 0);
  EXPECT_EQ(vocab_hash[NextSlot(slot_a, vocab_hash_bits)], -1);
  EXPECT_EQ(SearchVocab("a"), -1);
  ExpectAllFindable();

  // Same in the synset table, around the last slot.
  const uint64_t last = (1ull << synsets_vocab_hash_bits) - 1;
  const std::vector<std::string> at_last = TextsAtSlot(synsets, last, 3);
  AddSynsets({{at_last[0], 1}, {at_last[1], 2}, {at_last[2], 3}});
  ReduceSynVocab();
  EXPECT_EQ(SynsetEntries(), (Entries{{at_last[1], 2}, {at_last[2], 3}}));
  EXPECT_EQ(synsets_vocab_hash[last], 0);
  EXPECT_EQ(synsets_vocab_hash[0], 1);
  ExpectAllFindable();
}

// A table starts small, doubles while its vocabulary grows (every entry
// staying findable across each move) and is sized to the vocabulary by the
// sort; a clear takes it back to its first size.
TEST_F(VocabTable, HashTableGrowsWithItsVocabulary) {
  EXPECT_EQ(vocab_hash_bits, kInitialHashBits);
  const long long n = (1LL << kInitialHashBits) * 3;  // two doublings
  for (long long i = 0; i < n; i++) {
    int index = AddWordToVocab(("w" + std::to_string(i)).c_str());
    vocab[index].count = i < 100 ? 10 : 1;
    ASSERT_LE(vocab_size * 2, 1LL << vocab_hash_bits) << "entries " << vocab_size;
  }
  EXPECT_EQ(vocab_hash_bits, kInitialHashBits + 3);
  ExpectAllFindable();
  EXPECT_EQ(SearchVocab("absent"), -1);
  min_count = 5;
  SortVocab();
  EXPECT_EQ(vocab_size, 100);
  EXPECT_EQ(vocab_hash_bits, 10);  // the smallest size
  ExpectAllFindable();
  for (long long i = 100; i < n; i += 997) EXPECT_EQ(SearchVocab(("w" + std::to_string(i)).c_str()), -1);
  ClearHash(WordTable());
  EXPECT_EQ(vocab_hash_bits, kInitialHashBits);
  EXPECT_EQ(SearchVocab("w1"), -1);
}

TEST_F(VocabTable, ReduceDropsUpToARisingThreshold) {
  AddWords({{"</s>", 1}, {"a", 1}, {"b", 2}, {"c", 1}, {"d", 3}, {"e", 2}});
  ReduceVocab();
  // Strictly above min_reduce (1) stays, in order; entry 0 is no exception.
  EXPECT_EQ(WordEntries(), (Entries{{"b", 2}, {"d", 3}, {"e", 2}}));
  EXPECT_EQ(min_reduce, 2);
  ExpectAllFindable();
  for (const char* gone : {"</s>", "a", "c"}) EXPECT_EQ(SearchVocab(gone), -1) << gone;
  // A word seen again after being dropped starts as a new entry at the end.
  EXPECT_EQ(AddWordToVocab("</s>"), 3);
  vocab[3].count = 1;
  ReduceVocab();
  EXPECT_EQ(WordEntries(), (Entries{{"d", 3}}));
  EXPECT_EQ(min_reduce, 3);
  ExpectAllFindable();
  // The synset vocabulary has its own threshold.
  EXPECT_EQ(syn_min_reduce, 1);
  AddSynsets({{"x", 2}, {"y", 1}});
  ReduceSynVocab();
  EXPECT_EQ(SynsetEntries(), (Entries{{"x", 2}}));
  EXPECT_EQ(syn_min_reduce, 2);
  EXPECT_EQ(min_reduce, 3);
  // Nothing left to prune: the threshold still rises.
  ReduceSynVocab();
  ReduceSynVocab();
  EXPECT_EQ(synsets_vocab_size, 0);
  EXPECT_EQ(syn_min_reduce, 4);
  EXPECT_EQ(SearchSynVocab("x"), -1);
}

TEST_F(VocabTable, ArrayGrowsBeforeItFills) {
  for (int i = 0; i < 997; i++) AddWordToVocab(("w" + std::to_string(i)).c_str());
  EXPECT_EQ(vocab_max_size, 1000);
  AddWordToVocab("w997");  // the 998th insertion
  EXPECT_EQ(vocab_max_size, 2000);
  for (int i = 998; i < 1997; i++) AddWordToVocab(("w" + std::to_string(i)).c_str());
  EXPECT_EQ(vocab_max_size, 2000);
  AddWordToVocab("w1997");
  EXPECT_EQ(vocab_max_size, 3000);
  // Contents survive the moves of the array.
  EXPECT_EQ(vocab_size, 1998);
  for (long long i = 0; i < vocab_size; i++) ASSERT_EQ(vocab[i].text, "w" + std::to_string(i));
  ExpectAllFindable();
  // The synset table grows on its own count.
  EXPECT_EQ(synsets_vocab_max_size, 1000);
  for (int i = 0; i < 998; i++) AddWordToSynVocab(("s" + std::to_string(i)).c_str());
  EXPECT_EQ(synsets_vocab_max_size, 2000);
  ExpectAllFindable();
}

TEST_F(VocabTable, SortKeepsEntryZeroAndDropsRareWords) {
  // Inserted out of order; "</s>" has not been counted at all.
  AddWords({{"</s>", 0}, {"w4", 4}, {"w7", 7}, {"w5", 5}});
  SortVocab();
  EXPECT_EQ(WordEntries(), (Entries{{"</s>", 0}, {"w7", 7}, {"w5", 5}}));
  EXPECT_EQ(train_words, 12);
  EXPECT_EQ(vocab_max_size, 1000);  // the allocation shrinks, the setting stays
  ExpectAllFindable();
  EXPECT_EQ(SearchVocab("w4"), -1);
  // Every kept entry gets zeroed Huffman fields.
  for (long long i = 0; i < vocab_size; i++) {
    ASSERT_NE(vocab[i].code_bits, nullptr);
    ASSERT_NE(vocab[i].path_nodes, nullptr);
    for (int d = 0; d < HUFFMAN_MAX_DEPTH; d++) {
      EXPECT_EQ(vocab[i].code_bits[d], 0);
      EXPECT_EQ(vocab[i].path_nodes[d], 0);
    }
  }
}

TEST_F(VocabTable, SortOrder) {
  struct Case {
    const char* what;
    int min_count;
    Entries before;
    Entries after;
    long long total;
  } cases[] = {
      {"ties keep their order of insertion", 1,
       {{"</s>", 2}, {"b", 3}, {"c", 3}, {"d", 9}, {"a", 3}, {"e", 9}},
       {{"</s>", 2}, {"d", 9}, {"e", 9}, {"b", 3}, {"c", 3}, {"a", 3}}, 29},
      {"entry 0 stays put whatever its count", 1,
       {{"first", 100}, {"x", 1}, {"y", 2}},
       {{"first", 100}, {"y", 2}, {"x", 1}}, 103},
      {"entry 0 is kept below min_count", 5,
       {{"</s>", 1}, {"x", 1}, {"y", 2}},
       {{"</s>", 1}}, 1},
      {"counts compare in full 64 bits", 1,
       {{"</s>", 0}, {"small", 2}, {"huge", (1LL << 32) + 1}, {"mid", 3}},
       {{"</s>", 0}, {"huge", (1LL << 32) + 1}, {"mid", 3}, {"small", 2}}, (1LL << 32) + 6},
      {"min_count 0 keeps every entry", 0,
       {{"</s>", 0}, {"x", 0}, {"y", 1}},
       {{"</s>", 0}, {"y", 1}, {"x", 0}}, 1},
      {"a lone entry 0", 5, {{"</s>", 0}}, {{"</s>", 0}}, 0},
      // Counts from a vocabulary file can be as large as a long long holds.
      {"the total stops at the limit", 1,
       {{"</s>", 3}, {"a", LLONG_MAX}, {"b", LLONG_MAX - 1}},
       {{"</s>", 3}, {"a", LLONG_MAX}, {"b", LLONG_MAX - 1}}, LLONG_MAX},
  };
  // Ties among many entries, beyond what a small-array sort handles alone.
  Entries many = {{"</s>", 0}}, many_sorted = {{"</s>", 0}};
  for (int i = 0; i < 60; i++) many.emplace_back("t" + std::to_string(i), i % 4);
  for (int count = 3; count >= 0; count--)
    for (int i = count; i < 60; i += 4) many_sorted.emplace_back("t" + std::to_string(i), count);
  testing_support::ResetState();
  min_count = 0;
  AddWords(many);
  SortVocab();
  EXPECT_EQ(WordEntries(), many_sorted);

  for (const Case& c : cases) {
    testing_support::ResetState();
    min_count = c.min_count;
    AddWords(c.before);
    SortVocab();
    EXPECT_EQ(WordEntries(), c.after) << c.what;
    EXPECT_EQ(train_words, c.total) << c.what;
    ExpectAllFindable();
  }
}

TEST_F(VocabTable, AnnotatedCountsBelowMinCountAreZeroed) {
  min_count = 5;
  AddWords({{"</s>", 9}, {"three", 10}, {"six", 10}, {"five", 10}});
  vocab[0].annotated_count = 2;
  vocab[1].annotated_count = 3;
  vocab[2].annotated_count = 6;
  vocab[3].annotated_count = 5;
  SortVocab();
  EXPECT_EQ(vocab[0].annotated_count, 0);  // entry 0 follows the same rule
  EXPECT_EQ(vocab[SearchVocab("three")].annotated_count, 0);
  EXPECT_EQ(vocab[SearchVocab("six")].annotated_count, 6);
  EXPECT_EQ(vocab[SearchVocab("five")].annotated_count, 5);
}

TEST_F(VocabTable, SynsetSort) {
  struct Case {
    const char* what;
    Entries before;
    Entries after;
    long long total;
  } cases[] = {
      // No reserved first entry: entry 0 is sorted too.
      {"every entry is sorted", {{"s1", 5}, {"s2", 9}, {"s3", 1}, {"s4", 9}}, {{"s2", 9}, {"s4", 9}, {"s1", 5}}, 23},
      // Position 0 is never dropped, and after the sort it holds the most
      // frequent entry.
      {"all below min_count keep one", {{"s1", 1}, {"s2", 3}, {"s3", 2}}, {{"s2", 3}}, 3},
      {"empty", {}, {}, 0},
  };
  for (const Case& c : cases) {
    testing_support::ResetState();
    min_count = 5;
    AddSynsets(c.before);
    // Unused on this side: the synset sort leaves it alone.
    for (long long i = 0; i < synsets_vocab_size; i++) synsets_vocab[i].annotated_count = 1;
    SortSynVocab();
    EXPECT_EQ(SynsetEntries(), c.after) << c.what;
    EXPECT_EQ(train_synsets, c.total) << c.what;
    EXPECT_EQ(train_words, 0) << c.what;
    for (long long i = 0; i < synsets_vocab_size; i++) EXPECT_EQ(synsets_vocab[i].annotated_count, 1) << c.what;
    ExpectAllFindable();
  }
}

}  // namespace

}  // namespace lumora
