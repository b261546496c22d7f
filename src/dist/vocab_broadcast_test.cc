// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc).
#include "dist/vocab_broadcast.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "dist/ranks_test_support.h"
#include "vocab/vocab_table.h"

namespace {

using namespace lumora;

// One expected entry; its place in the vector is the index it must have in the table.
struct Word {
  std::string text;
  long long count, annotated;
};

// Emptying the hash and the size first makes indices start at 0 again, so entries follow the order
// of `words` whatever an earlier case left in the table.
void Fill(const VocabTable& table, const std::vector<Word>& words) {
  ClearHash(table);
  table.size = 0;
  for (const Word& w : words) {
    int i = AddToTable(table, w.text.c_str(), TextHash(w.text.c_str()));
    table.entries[i].count = w.count;
    table.entries[i].annotated_count = w.annotated;
    // As sorting leaves them.
    table.entries[i].code_bits = static_cast<char*>(calloc(HUFFMAN_MAX_DEPTH, 1));
    table.entries[i].path_nodes = static_cast<int*>(calloc(HUFFMAN_MAX_DEPTH, sizeof(int)));
  }
}

// The size is asserted first, since a mismatch would let the loop read entries the table does not
// hold.
void ExpectHolds(const VocabTable& table, const std::vector<Word>& words) {
  ASSERT_EQ(table.size, static_cast<long long>(words.size()));
  for (size_t i = 0; i < words.size(); i++) {
    const vocab_entry& e = table.entries[i];
    EXPECT_EQ(e.text, words[i].text);
    EXPECT_EQ(e.count, words[i].count);
    EXPECT_EQ(e.annotated_count, words[i].annotated);
    // Looking each text up by its hash shows that the hash table was rebuilt too, not just the
    // entry array.
    EXPECT_EQ(SearchTable(table, words[i].text.c_str(), TextHash(words[i].text.c_str())), static_cast<int>(i));
    ASSERT_NE(e.code_bits, nullptr);
    ASSERT_NE(e.path_nodes, nullptr);
  }
  EXPECT_EQ(SearchTable(table, "absent", TextHash("absent")), -1);
}

struct Case {
  std::vector<Word> words, synsets;
};

// googletest prints a failing case through this; sizes alone keep the 5001-word case readable.
void PrintTo(const Case& c, std::ostream* os) { *os << c.words.size() << " words, " << c.synsets.size() << " synsets"; }

class VocabularyBroadcast : public ::testing::TestWithParam<Case> {};

// The other ranks start from vocabularies of their own, which the sent ones
// replace whole.
TEST_P(VocabularyBroadcast, EveryRankHoldsRankZerosEntries) {
  // The body runs once per case in the same process, so the tables are allocated on the first run
  // and refilled afterwards.
  static bool allocated = false;
  if (!allocated) {
    ResetSettings();
    AllocateVocabularies();
    allocated = true;
  }
  const Case& c = GetParam();
  if (Rank() == 0) {
    Fill(WordTable(), c.words);
    Fill(SynTable(), c.synsets);
    // This and `file_size` exceed 32 bits, so a transfer that narrowed them would fail the checks
    // below.
    train_words = 123456789012LL;
    train_synsets = 77;
    file_size = 5000000000LL;
  } else {
    Fill(WordTable(), {{"stale", 9, 0}, {"old", 3, 1}});
    Fill(SynTable(), {{"00000000-n", 4, 0}});
    // No expected value is -1, so a total that never arrived shows up.
    train_words = train_synsets = file_size = -1;
  }
  BroadcastVocabularies(MPI_COMM_WORLD);
  // Rank 0 checks itself as well: sending must leave its own tables intact.
  ExpectHolds(WordTable(), c.words);
  ExpectHolds(SynTable(), c.synsets);
  EXPECT_EQ(train_words, 123456789012LL);
  EXPECT_EQ(train_synsets, 77);
  EXPECT_EQ(file_size, 5000000000LL);
}

// 5001 entries, with counts falling from 10000 to 5001 after the first and annotated counts
// cycling through 0, 1 and 2.
std::vector<Word> ManyWords() {
  std::vector<Word> words = {{"</s>", 0, 0}};
  for (int i = 0; i < 5000; i++) words.push_back({"w" + std::to_string(i), 10000 - i, i % 3});
  return words;
}

// The texts include multi-byte and invalid UTF-8, which must arrive byte for byte, and one count
// of 2^40 needs 64 bits.
INSTANTIATE_TEST_SUITE_P(
    , VocabularyBroadcast,
    ::testing::Values(Case{{{"</s>", 40, 0}, {"bank", 30, 12}, {"caf\xc3\xa9", 2, 0}, {"\xff\x80", 1, 0}},
                           {{"02345678-n", 12, 0}, {"bank_02345678-n", 3, 0}}},
                      Case{{{"</s>", 5, 0}}, {}},  // a vocabulary read from a file: no synsets
                      Case{ManyWords(), {{"09999999-v", 1LL << 40, 0}}}));

}  // namespace
