#include "vocab/unigram_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/error.h"
#include "cli/settings.h"
#include "vocab/vocab_table.h"

namespace lumora {

int* table;
int* synsets_table;

static constexpr double kPower = 0.75;

// count^0.75 of entries met in order. A sorted vocabulary repeats the same
// small counts over most of its length, so the last power is kept.
struct WeightOf {
  long long last_count = 0;
  double last_weight = 0;  // pow(0, 0.75)
  double operator()(const vocab_entry& entry) {
    if (entry.count != last_count) {
      last_count = entry.count;
      last_weight = pow(static_cast<double>(entry.count), kPower);
    }
    return last_weight;
  }
};

// Share of the table covered by the slots before `slot`, as the filling rule
// compares it.
static double SlotShare(long long slot) { return static_cast<double>(slot) / static_cast<double>(table_size); }

// First slot at or after which the index advances past a cumulative share d,
// that is the first slot whose share is strictly greater than d; table_size
// when there is none. The share grows with the slot, so a guess from d * size
// needs at most a step or two of correction.
static long long FirstSlotBeyond(double d) {
  if (std::isnan(d) || d >= 1.0) return table_size;
  double guess = d * static_cast<double>(table_size);
  long long slot = guess > 0 ? static_cast<long long>(guess) : 0;
  while (slot > 0 && SlotShare(slot - 1) > d) slot--;
  while (slot < table_size && !(SlotShare(slot) > d)) slot++;
  return slot;
}

// Fills `slots` so that each entry holds a run of slots in proportion to
// count^0.75. The rule is slot by slot: store the index i, then advance i when
// the slot's share exceeds the cumulative share d of entries 0..i, at most
// one step per slot, never past the last entry. Each entry's run is worked out
// at once and written as a block, which gives the same slots in one pass.
static void FillTable(int* slots, const vocab_entry* entries, long long n) {
  WeightOf weight;
  double total = 0;
  for (long long e = 0; e < n; e++) total += weight(entries[e]);
  long long slot = 0;
  double d = weight(entries[0]) / total;
  for (long long i = 0; i < n - 1 && slot < table_size; i++) {
    if (SlotShare(slot) > d) {
      // A share already passed (the long tail of rare entries): one slot.
      slots[slot++] = static_cast<int>(i);
    } else {
      long long end = std::min(FirstSlotBeyond(d) + 1, static_cast<long long>(table_size));
      std::fill(slots + slot, slots + end, static_cast<int>(i));
      slot = end;
    }
    d += weight(entries[i + 1]) / total;
  }
  // The last entry reached keeps every slot left: an advance past it is
  // taken back at once.
  if (slot < table_size) std::fill(slots + slot, slots + table_size, static_cast<int>(n - 1));
}

static void InitTable(const VocabTable& vocabulary, int*& slots) {
  if (vocabulary.size <= 0) {
    // No entry to store. Nothing draws from such a table (a vocabulary
    // without entries gives no target to sample against), so it stays
    // unallocated rather than holding indices of entries that do not exist.
    free(slots);
    slots = nullptr;
    return;
  }
  // The table always has the same size; building it again reuses it.
  if (slots == nullptr) {
    size_t bytes = static_cast<size_t>(table_size) * sizeof(int);
    slots = static_cast<int*>(CheckAllocation(malloc(bytes), bytes));
  }
  FillTable(slots, vocabulary.entries, vocabulary.size);
}

void InitUnigramTable() { InitTable(WordTable(), table); }
void InitUnigramSynTable() { InitTable(SynTable(), synsets_table); }

}  // namespace lumora
