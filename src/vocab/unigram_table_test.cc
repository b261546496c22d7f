#include "vocab/unigram_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "vocab/vocab_table.h"

namespace lumora {

namespace {

// Entries with the given counts and a sampling table of their own.
class CountsVocabulary {
 public:
  explicit CountsVocabulary(const std::vector<long long>& counts) : entries_(counts.size() + 1) {
    for (size_t i = 0; i < counts.size(); i++) entries_[i].count = counts[i];
    // The array holds one entry more than the vocabulary, as after the sort;
    // its count must never be read.
    entries_[counts.size()].count = 1'000'000'000'000LL;
  }

  // Builds this vocabulary's table and returns the entry of every slot
  // (empty when no table is kept), spelled out from its runs.
  std::vector<int> Build() {
    InitUnigramTable(table_, entries_.data(), static_cast<long long>(entries_.size()) - 1);
    std::vector<int> slots;
    if (table_.runs == nullptr) return slots;
    slots.resize(kTableSize);
    for (int r = 0; r < table_.count; r++)
      std::fill(slots.begin() + table_.runs[r].first_slot, slots.begin() + table_.runs[r + 1].first_slot,
                table_.runs[r].entry);
    return slots;
  }
  const SamplingTable& Built() const { return table_; }

 private:
  std::vector<vocab_entry> entries_;
  SamplingTable table_;
};

// Slots held by each entry index.
std::vector<long long> SlotsPerEntry(const std::vector<int>& slots, size_t n) {
  std::vector<long long> held(n, 0);
  for (long long a = 0; a < kTableSize; a++) held[slots[a]]++;
  return held;
}

// Compares a table with the filling rule applied one slot at a time, and
// checks the shape every table has: indices from 0 to n-1, starting at 0,
// never falling, rising by at most one per slot.
void ExpectFilledByRule(const std::vector<int>& slots, const std::vector<long long>& counts) {
  const long long n = static_cast<long long>(counts.size());
  double total = 0;
  for (long long c : counts) total += pow(static_cast<double>(c), 0.75);
  long long i = 0;
  double d = pow(static_cast<double>(counts[0]), 0.75) / total;
  ASSERT_EQ(slots[0], 0);
  for (int a = 0; a < kTableSize; a++) {
    ASSERT_EQ(slots[a], i) << "slot " << a;
    if (a > 0) ASSERT_LE(slots[a] - slots[a - 1], 1) << "slot " << a;
    if (a / 1e8 > d) {
      i++;
      if (i < n) d += pow(static_cast<double>(counts[i]), 0.75) / total;
    }
    if (i >= n) i = n - 1;
  }
}


TEST(UnigramTable, OneEntryHoldsEverySlot) {
  for (long long count : {1LL, 0LL, 5000000LL}) {
    CountsVocabulary v({count});
    const std::vector<int> slots = v.Build();
    EXPECT_EQ(SlotsPerEntry(slots, 1)[0], kTableSize) << "count " << count;
  }
}

// Equal counts get equal runs, except that the first entry's run also takes
// the slot at which its share is passed and the next one (two slots more),
// and the last entry has two fewer.
TEST(UnigramTable, EqualCountsShareEvenlyButForTheEnds) {
  CountsVocabulary v({1, 1, 1, 1});
  const std::vector<int> slots = v.Build();
  EXPECT_EQ(SlotsPerEntry(slots, 4), (std::vector<long long>{25'000'002, 25'000'000, 25'000'000, 24'999'998}));
  EXPECT_EQ(slots[25'000'001], 0);
  EXPECT_EQ(slots[25'000'002], 1);
}

TEST(UnigramTable, ZeroCountFirstEntryStillHoldsTheFirstTwoSlots) {
  CountsVocabulary v({0, 3, 2});
  const std::vector<int> slots = v.Build();
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[1], 0);
  EXPECT_EQ(slots[2], 1);
  EXPECT_EQ(SlotsPerEntry(slots, 3)[0], 2);
}

// Shares smaller than one slot: an entry the index reaches takes one whole
// slot from the entries after it; entries the index never reaches get none,
// and the extra entry past the vocabulary is never read.
TEST(UnigramTable, TinySharesTakeOneSlotOrNone) {
  {
    CountsVocabulary v({1'000'000'000'000LL, 1, 1'000'000'000'000LL});
    EXPECT_EQ(SlotsPerEntry(v.Build(), 3)[1], 1);
  }
  {
    // The last share is far below one slot and comes after every slot's share.
    CountsVocabulary v({1'000'000'000'000LL, 1'000'000'000'000LL, 1});
    EXPECT_EQ(SlotsPerEntry(v.Build(), 3)[2], 0);
  }
  {
    // 2000 entries whose shares add up to about 1000 slots: each one reached
    // takes a slot, so the index runs out of slots halfway through them.
    std::vector<long long> counts(2001, 1);
    counts[0] = 116'961'000'000LL;
    CountsVocabulary v(counts);
    std::vector<long long> held = SlotsPerEntry(v.Build(), counts.size());
    long long reached = 0;
    for (size_t e = 1; e < held.size(); e++) {
      if (held[e] == 0) break;
      EXPECT_EQ(held[e], 1) << "entry " << e;
      reached = static_cast<long long>(e);
    }
    EXPECT_GT(reached, 500);
    EXPECT_LT(reached, 1500);
    for (size_t e = static_cast<size_t>(reached) + 1; e < held.size(); e++) ASSERT_EQ(held[e], 0) << "entry " << e;
  }
}

// Whole tables against the rule applied slot by slot, for vocabularies of
// several shapes.
TEST(UnigramTable, MatchesTheSlotBySlotRule) {
  std::vector<long long> zipf(100'000);
  for (size_t r = 0; r < zipf.size(); r++) zipf[r] = static_cast<long long>(50'000'000.0 / (r + 1)) + 1;
  std::vector<long long> word_like = zipf;
  word_like[0] = 0;  // "</s>" of a vocabulary file, counted 0
  std::vector<std::vector<long long>> cases = {
      {1, 1, 1, 1},
      {7, 5, 4},
      {0, 3, 2},
      {1'000'000'000'000LL, 1'000'000'000'000LL, 1},
      std::vector<long long>(3, 1'000'000'007LL),
      zipf,
      word_like,
  };
  for (const std::vector<long long>& counts : cases) {
    SCOPED_TRACE(testing::Message() << counts.size() << " entries, first count " << counts[0]);
    CountsVocabulary v(counts);
    const std::vector<int> slots = v.Build();
    ExpectFilledByRule(slots, counts);
    // A draw finds the run of its slot through the bucket index.
    for (int a = 0; a < kTableSize; a++) ASSERT_EQ(EntryAtSlot(v.Built(), a), slots[a]) << "slot " << a;
  }
}

// With nothing to sample from, no table is kept; and counts that give no
// usable shares (all zero, or negative from a vocabulary file) leave every
// slot on entry 0 rather than reading past the vocabulary.
TEST(UnigramTable, EmptyOrShareless) {
  {
    CountsVocabulary v({5, 4});
    ASSERT_FALSE(v.Build().empty());
  }
  {
    CountsVocabulary v({});
    EXPECT_TRUE(v.Build().empty());
    EXPECT_EQ(v.Built().bucket_run, nullptr);
  }
  for (const std::vector<long long>& counts : {std::vector<long long>{0, 0, 0}, std::vector<long long>{-4, 2}}) {
    CountsVocabulary v(counts);
    EXPECT_EQ(SlotsPerEntry(v.Build(), counts.size())[0], kTableSize);
  }
}

// A rebuild replaces what the table held, and a vocabulary that became
// empty gives its runs and index up.
TEST(UnigramTable, RebuildReplacesTheTable) {
  SamplingTable table;
  std::vector<vocab_entry> entries(5);
  for (vocab_entry& e : entries) e.count = 1;
  InitUnigramTable(table, entries.data(), 2);
  EXPECT_EQ(EntryAtSlot(table, kTableSize - 1), 1);
  InitUnigramTable(table, entries.data(), 4);
  EXPECT_EQ(EntryAtSlot(table, kTableSize - 1), 3);
  InitUnigramTable(table, entries.data(), 0);
  EXPECT_EQ(table.runs, nullptr);
  EXPECT_EQ(table.bucket_run, nullptr);
}

}  // namespace

}  // namespace lumora
