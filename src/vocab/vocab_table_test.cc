#include "vocab/vocab_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "testing/test_support.h"

namespace lumora {

namespace {

using Entries = std::vector<std::pair<std::string, long long>>;

class VocabTable : public ::testing::Test {
 protected:
  // Inserts words with their counts into the word vocabulary.
  void AddWords(const Entries& entries) { Add(words, entries); }
  void AddSynsets(const Entries& keys) { Add(synsets, keys); }
  // The entries are read after the insertion, which may move them.
  static void Add(Vocabulary& vocabulary, const Entries& entries) {
    for (const auto& [text, count] : entries) {
      const int index = AddWordToVocab(vocabulary, text.c_str());
      vocabulary.entries[index].count = count;
    }
  }

  Entries WordEntries() const { return EntriesOf(words); }
  Entries SynsetEntries() const { return EntriesOf(synsets); }
  static Entries EntriesOf(const Vocabulary& vocabulary) {
    Entries entries;
    for (long long i = 0; i < vocabulary.size; i++)
      entries.emplace_back(vocabulary.entries[i].text, vocabulary.entries[i].count);
    return entries;
  }

  // Every entry is found at its own index.
  void ExpectAllFindable() const {
    for (const Vocabulary* v : {&words, &synsets})
      for (long long i = 0; i < v->size; i++) EXPECT_EQ(SearchVocab(*v, v->entries[i].text), i) << v->entries[i].text;
  }

  // Fresh vocabularies, for one case of a table.
  void Fresh() {
    words = Vocabulary();
    synsets = Vocabulary();
  }

  Settings settings;
  Vocabulary words;
  Vocabulary synsets;
};

// Texts found to share a home slot: 'dabrdd' lands on the slot of 'a'
// (97), and the other three on the last slot, 29,999,999.
constexpr const char* kSameSlotAsA = "dabrdd";
constexpr const char* kLastSlot[] = {"aajaxz", "bkqyga", "dfprra"};

// `n` texts of six letters whose slot in `table` (at its present size) is
// `slot`, or the slot of `like` when one is given.
std::vector<std::string> TextsAtSlot(const Vocabulary& table, uint64_t slot, int n, const char* like = nullptr) {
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
    EXPECT_EQ(HashText(c.text.c_str()), c.slot) << ::testing::PrintToString(c.text);
  }
}

TEST_F(VocabTable, InsertAndSearch) {
  EXPECT_EQ(SearchVocab(words, "a"), -1);
  EXPECT_EQ(AddWordToVocab(words, "a"), 0);
  EXPECT_EQ(AddWordToVocab(words, "b"), 1);
  EXPECT_EQ(words.size, 2);
  EXPECT_EQ(words.entries[1].count, 0);
  EXPECT_EQ(words.entries[1].annotated_count, 0);
  EXPECT_EQ(SearchVocab(words, "a"), 0);
  EXPECT_EQ(SearchVocab(words, "b"), 1);
  EXPECT_EQ(SearchVocab(words, "c"), -1);
  EXPECT_EQ(SearchVocab(words, "A"), -1);  // exact bytes
  // The two vocabularies are separate tables.
  EXPECT_EQ(SearchVocab(synsets, "a"), -1);
  EXPECT_EQ(AddWordToVocab(synsets, "b"), 0);
  EXPECT_EQ(SearchVocab(synsets, "b"), 0);
  EXPECT_EQ(synsets.size, 1);
  // Each entry owns a copy of its text.
  std::string text = "temporary";
  int index = AddWordToVocab(words, text.c_str());
  text[0] = 'X';
  EXPECT_STREQ(words.entries[index].text, "temporary");
  EXPECT_NE(words.entries[index].text, text.c_str());
}

TEST_F(VocabTable, SharedHomeSlotsStayFindable) {
  const std::string same_as_a = TextsAtSlot(words, 0, 1, "a")[0];
  const uint64_t slot_a = TableSlot(words, "a");
  AddWords({{"a", 1}, {same_as_a, 5}});
  EXPECT_EQ(words.hash[slot_a], 0);
  EXPECT_EQ(words.hash[NextSlot(slot_a, words.hash.bits())], 1);  // stepped forward to the next free slot
  EXPECT_EQ(SearchVocab(words, "a"), 0);
  EXPECT_EQ(SearchVocab(words, same_as_a.c_str()), 1);
  // Probing steps from the last slot round to slot 0.
  const uint64_t last = (1ull << synsets.hash.bits()) - 1;
  const std::vector<std::string> at_last = TextsAtSlot(synsets, last, 3);
  AddSynsets({{at_last[0], 1}, {at_last[1], 1}});
  EXPECT_EQ(synsets.hash[last], 0);
  EXPECT_EQ(synsets.hash[0], 1);
  // An absent text of the same home slot probes past both and ends at the
  // empty slot 1 (unless slot 1 is taken already).
  ASSERT_EQ(synsets.hash[1], -1);
  EXPECT_EQ(SearchVocab(synsets, at_last[2].c_str()), -1);
  AddSynsets({{at_last[2], 1}});
  EXPECT_EQ(synsets.hash[1], 2);
  ExpectAllFindable();
}

TEST_F(VocabTable, PruningRebuildsTheHashTable) {
  // The first text of a shared home slot is dropped; the second must still
  // be found although it sat one slot further on.
  const std::string same_as_a = TextsAtSlot(words, 0, 1, "a")[0];
  const uint64_t slot_a = TableSlot(words, "a");
  AddWords({{"a", 1}, {same_as_a, 5}, {"other", 2}});
  words.entries[1].annotated_count = 3;
  ReduceVocab(words);
  EXPECT_EQ(WordEntries(), (Entries{{same_as_a, 5}, {"other", 2}}));
  EXPECT_EQ(words.entries[0].annotated_count, 3);  // moved along with its entry
  EXPECT_EQ(SearchVocab(words, same_as_a.c_str()), 0);
  EXPECT_EQ(words.hash[slot_a], 0);
  EXPECT_EQ(words.hash[NextSlot(slot_a, words.hash.bits())], -1);
  EXPECT_EQ(SearchVocab(words, "a"), -1);
  ExpectAllFindable();

  // Same in the synset table, around the last slot.
  const uint64_t last = (1ull << synsets.hash.bits()) - 1;
  const std::vector<std::string> at_last = TextsAtSlot(synsets, last, 3);
  AddSynsets({{at_last[0], 1}, {at_last[1], 2}, {at_last[2], 3}});
  ReduceVocab(synsets);
  EXPECT_EQ(SynsetEntries(), (Entries{{at_last[1], 2}, {at_last[2], 3}}));
  EXPECT_EQ(synsets.hash[last], 0);
  EXPECT_EQ(synsets.hash[0], 1);
  ExpectAllFindable();
}

// A table starts small, doubles while its vocabulary grows (every entry
// staying findable across each move) and is sized to the vocabulary by the
// sort; a clear takes it back to its first size.
TEST_F(VocabTable, HashTableGrowsWithItsVocabulary) {
  EXPECT_EQ(words.hash.bits(), kInitialHashBits);
  const long long n = (1LL << kInitialHashBits) * 3;
  for (long long i = 0; i < n; i++) {
    int index = AddWordToVocab(words, ("w" + std::to_string(i)).c_str());
    words.entries[index].count = i < 100 ? 10 : 1;
    ASSERT_LE(words.size * kSlotsPerEntry, 1LL << words.hash.bits()) << "entries " << words.size;
  }
  EXPECT_LT(1LL << words.hash.bits(), 2 * n * kSlotsPerEntry);  // no larger than it must be
  ExpectAllFindable();
  EXPECT_EQ(SearchVocab(words, "absent"), -1);
  SortVocab(words, 5);
  EXPECT_EQ(words.size, 100);
  EXPECT_EQ(words.hash.bits(), 10);  // the smallest size
  ExpectAllFindable();
  for (long long i = 100; i < n; i += 997) EXPECT_EQ(SearchVocab(words, ("w" + std::to_string(i)).c_str()), -1);
  ClearHash(words);
  EXPECT_EQ(words.hash.bits(), kInitialHashBits);
  EXPECT_EQ(SearchVocab(words, "w1"), -1);
}

TEST_F(VocabTable, ReduceDropsUpToARisingThreshold) {
  AddWords({{"</s>", 1}, {"a", 1}, {"b", 2}, {"c", 1}, {"d", 3}, {"e", 2}});
  ReduceVocab(words);
  // Strictly above min_reduce (1) stays, in order; entry 0 is no exception.
  EXPECT_EQ(WordEntries(), (Entries{{"b", 2}, {"d", 3}, {"e", 2}}));
  EXPECT_EQ(words.reduce_threshold, 2);
  ExpectAllFindable();
  for (const char* gone : {"</s>", "a", "c"}) EXPECT_EQ(SearchVocab(words, gone), -1) << gone;
  // A word seen again after being dropped starts as a new entry at the end.
  EXPECT_EQ(AddWordToVocab(words, "</s>"), 3);
  words.entries[3].count = 1;
  ReduceVocab(words);
  EXPECT_EQ(WordEntries(), (Entries{{"d", 3}}));
  EXPECT_EQ(words.reduce_threshold, 3);
  ExpectAllFindable();
  // The synset vocabulary has its own threshold.
  EXPECT_EQ(synsets.reduce_threshold, 1);
  AddSynsets({{"x", 2}, {"y", 1}});
  ReduceVocab(synsets);
  EXPECT_EQ(SynsetEntries(), (Entries{{"x", 2}}));
  EXPECT_EQ(synsets.reduce_threshold, 2);
  EXPECT_EQ(words.reduce_threshold, 3);
  // Nothing left to prune: the threshold still rises.
  ReduceVocab(synsets);
  ReduceVocab(synsets);
  EXPECT_EQ(synsets.size, 0);
  EXPECT_EQ(synsets.reduce_threshold, 4);
  EXPECT_EQ(SearchVocab(synsets, "x"), -1);
}

TEST_F(VocabTable, ArrayGrowsBeforeItFills) {
  for (int i = 0; i < 997; i++) AddWordToVocab(words, ("w" + std::to_string(i)).c_str());
  EXPECT_EQ(words.capacity, 1000);
  AddWordToVocab(words, "w997");  // the 998th insertion
  EXPECT_EQ(words.capacity, 2000);
  for (int i = 998; i < 1997; i++) AddWordToVocab(words, ("w" + std::to_string(i)).c_str());
  EXPECT_EQ(words.capacity, 2000);
  AddWordToVocab(words, "w1997");
  EXPECT_EQ(words.capacity, 3000);
  // Contents survive the moves of the array.
  EXPECT_EQ(words.size, 1998);
  for (long long i = 0; i < words.size; i++) ASSERT_EQ(words.entries[i].text, "w" + std::to_string(i));
  ExpectAllFindable();
  // The synset table grows on its own count.
  EXPECT_EQ(synsets.capacity, 1000);
  for (int i = 0; i < 998; i++) AddWordToVocab(synsets, ("s" + std::to_string(i)).c_str());
  EXPECT_EQ(synsets.capacity, 2000);
  ExpectAllFindable();
}

TEST_F(VocabTable, SortKeepsEntryZeroAndDropsRareWords) {
  // Inserted out of order; "</s>" has not been counted at all.
  AddWords({{"</s>", 0}, {"w4", 4}, {"w7", 7}, {"w5", 5}});
  SortVocab(words, settings.min_count);
  EXPECT_EQ(WordEntries(), (Entries{{"</s>", 0}, {"w7", 7}, {"w5", 5}}));
  EXPECT_EQ(words.total, 12);
  EXPECT_EQ(words.capacity, words.size + 1);  // the array shrinks to what it keeps
  ExpectAllFindable();
  EXPECT_EQ(SearchVocab(words, "w4"), -1);
  // The Huffman coding, not the sort, gives the entries their code slots.
  for (long long i = 0; i < words.size; i++) {
    EXPECT_EQ(words.entries[i].code_bits, nullptr);
    EXPECT_EQ(words.entries[i].path_nodes, nullptr);
    EXPECT_EQ(words.entries[i].code_length, 0);
  }
}

// The sort packs the kept texts into one block of the vocabulary's. Entries
// added after it, a second sort and a pruning each free only what is theirs
// (the sanitizer build checks every free), and every text stays intact.
TEST_F(VocabTable, TextsStayIntactAcrossSortsAndPruning) {
  AddWords({{"</s>", 0}, {"kept", 9}, {"dropped", 2}, {"second", 6}});
  SortVocab(words, settings.min_count);
  AddWords({{"added-later", 7}, {"rare-later", 1}});
  SortVocab(words, settings.min_count);
  EXPECT_EQ(WordEntries(), (Entries{{"</s>", 0}, {"kept", 9}, {"added-later", 7}, {"second", 6}}));
  ExpectAllFindable();
  AddWords({{"added-again", 1}});
  words.reduce_threshold = 6;
  ReduceVocab(words);
  EXPECT_EQ(WordEntries(), (Entries{{"kept", 9}, {"added-later", 7}}));
  ExpectAllFindable();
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
  Fresh();
  settings.min_count = 0;
  AddWords(many);
  SortVocab(words, settings.min_count);
  EXPECT_EQ(WordEntries(), many_sorted);

  for (const Case& c : cases) {
    Fresh();
    settings.min_count = c.min_count;
    AddWords(c.before);
    SortVocab(words, settings.min_count);
    EXPECT_EQ(WordEntries(), c.after) << c.what;
    EXPECT_EQ(words.total, c.total) << c.what;
    ExpectAllFindable();
  }
}

TEST_F(VocabTable, AnnotatedCountsBelowMinCountAreZeroed) {
  settings.min_count = 5;
  AddWords({{"</s>", 9}, {"three", 10}, {"six", 10}, {"five", 10}});
  words.entries[0].annotated_count = 2;
  words.entries[1].annotated_count = 3;
  words.entries[2].annotated_count = 6;
  words.entries[3].annotated_count = 5;
  SortVocab(words, settings.min_count);
  EXPECT_EQ(words.entries[0].annotated_count, 0);  // entry 0 follows the same rule
  EXPECT_EQ(words.entries[SearchVocab(words, "three")].annotated_count, 0);
  EXPECT_EQ(words.entries[SearchVocab(words, "six")].annotated_count, 6);
  EXPECT_EQ(words.entries[SearchVocab(words, "five")].annotated_count, 5);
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
    Fresh();
    settings.min_count = 5;
    AddSynsets(c.before);
    // Unused on this side: the synset sort leaves it alone.
    for (long long i = 0; i < synsets.size; i++) synsets.entries[i].annotated_count = 1;
    SortSynVocab(synsets, settings.min_count);
    EXPECT_EQ(SynsetEntries(), c.after) << c.what;
    EXPECT_EQ(synsets.total, c.total) << c.what;
    EXPECT_EQ(words.total, 0) << c.what;
    for (long long i = 0; i < synsets.size; i++) EXPECT_EQ(synsets.entries[i].annotated_count, 1) << c.what;
    ExpectAllFindable();
  }
}

}  // namespace

}  // namespace lumora
