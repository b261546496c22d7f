// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc).
#include "mpi/vocab_broadcast.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "mpi/ranks_test_support.h"
#include "vocab/vocab_table.h"

namespace {

using namespace lumora;

struct Word {
  std::string text;
  long long count, annotated;
};

// The total is given separately and need not be the sum of the counts, so a receiver that
// recomputed it would be caught.
void Fill(Vocabulary& table, const std::vector<Word>& words, long long total) {
  table = Vocabulary();
  table.total = total;
  for (const Word& w : words) {
    int i = AddToTable(table, w.text.c_str(), TextHash(w.text.c_str()));
    table.entries[i].count = w.count;
    table.entries[i].annotated_count = w.annotated;
  }
}

// Checks every entry at its index and also looks it up by text, so a table with the right entries
// but a wrong lookup structure fails too.
void ExpectHolds(const Vocabulary& table, const std::vector<Word>& words, long long total) {
  EXPECT_EQ(table.total, total);
  // An assertion, because the loop below indexes the entries by the expected number of words and
  // must not run past a shorter table.
  ASSERT_EQ(table.size, static_cast<long long>(words.size()));
  for (size_t i = 0; i < words.size(); i++) {
    const vocab_entry& e = table.entries[i];
    EXPECT_EQ(e.text, words[i].text);
    EXPECT_EQ(e.count, words[i].count);
    EXPECT_EQ(e.annotated_count, words[i].annotated);
    EXPECT_EQ(SearchVocab(table, words[i].text.c_str()), static_cast<int>(i));
    // Uncoded, as the sort leaves them.
    EXPECT_EQ(e.code_length, 0);
    EXPECT_EQ(e.code_bits, nullptr);
  }
  EXPECT_EQ(SearchVocab(table, "absent"), -1);
  // The received tables are as compact as the sort leaves rank 0's.
  if (Rank() != 0) {
    EXPECT_EQ(table.capacity, table.size + 1);
    for (long long i = 0; i < table.size; i++) {
      const char* text = table.entries[i].text;
      EXPECT_TRUE(text >= table.text_block && text < table.text_block + table.text_block_bytes) << text;
    }
  }
}

struct Case {
  std::vector<Word> words, synsets;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.words.size() << " words, " << c.synsets.size() << " synsets"; }

class VocabularyBroadcast : public ::testing::TestWithParam<Case> {};

// The other ranks start from vocabularies of their own, which the sent ones
// replace whole.
TEST_P(VocabularyBroadcast, EveryRankHoldsRankZerosEntries) {
  const Case& c = GetParam();
  Vocabulary words, synsets;
  long long file_size;
  if (Rank() == 0) {
    // This total and the file size below need more than 32 bits, so narrowing either on the way
    // would show.
    Fill(words, c.words, 123456789012LL);
    Fill(synsets, c.synsets, 77);
    file_size = 5000000000LL;
  } else {
    // Any of these entries surviving the broadcast would change the table's size or shift the
    // indices that ExpectHolds compares.
    Fill(words, {{"stale", 9, 0}, {"old", 3, 1}}, 12);
    Fill(synsets, {{"00000000-n", 4, 0}}, 4);
    file_size = -1;
  }
  BroadcastVocabularies(MPI_COMM_WORLD, words, synsets, file_size);
  ExpectHolds(words, c.words, 123456789012LL);
  ExpectHolds(synsets, c.synsets, 77);
  EXPECT_EQ(file_size, 5000000000LL);
}

// Gives 5001 entries. After the first, counts fall from 10000 to 5001 and annotated counts cycle
// through 0, 1, 2, so an entry that lands at a wrong index also shows a wrong count.
std::vector<Word> ManyWords() {
  std::vector<Word> words = {{"</s>", 0, 0}};
  for (int i = 0; i < 5000; i++) words.push_back({"w" + std::to_string(i), 10000 - i, i % 3});
  return words;
}

// The cases cover texts with bytes outside ASCII, even invalid UTF-8, an empty table, thousands of
// entries, and a count of 2^40, too large for 32 bits.
INSTANTIATE_TEST_SUITE_P(
    , VocabularyBroadcast,
    ::testing::Values(Case{{{"</s>", 40, 0}, {"bank", 30, 12}, {"caf\xc3\xa9", 2, 0}, {"\xff\x80", 1, 0}},
                           {{"02345678-n", 12, 0}, {"bank_02345678-n", 3, 0}}},
                      Case{{{"</s>", 5, 0}}, {}},  // a vocabulary read from a file: no synsets
                      Case{ManyWords(), {{"09999999-v", 1LL << 40, 0}}}));

}  // namespace
