#include "vocab/unigram_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/error.h"
#include "vocab/vocab_table.h"

namespace lumora {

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
static double SlotShare(long long slot) { return static_cast<double>(slot) / static_cast<double>(kTableSize); }

// First slot at or after which the index advances past a cumulative share d,
// that is the first slot whose share is strictly greater than d; kTableSize
// when there is none. The share grows with the slot, so a guess from d * size
// needs at most a step or two of correction.
static long long FirstSlotBeyond(double d) {
  if (std::isnan(d) || d >= 1.0) return kTableSize;
  double guess = d * static_cast<double>(kTableSize);
  long long slot = guess > 0 ? static_cast<long long>(guess) : 0;
  while (slot > 0 && SlotShare(slot - 1) > d) slot--;
  while (slot < kTableSize && !(SlotShare(slot) > d)) slot++;
  return slot;
}

// Works out each entry's run of slots in proportion to count^0.75. The rule
// is slot by slot: store the index i, then advance i when the slot's share
// exceeds the cumulative share d of entries 0..i, at most one step per slot,
// never past the last entry. Each entry's run is worked out at once, which
// gives the same slots in one pass over the entries.
static void FillRuns(SamplingTable& t, const vocab_entry* entries, long long n) {
  WeightOf weight;
  double total = 0;
  for (long long e = 0; e < n; e++) total += weight(entries[e]);
  long long slot = 0;
  long long i = 0;
  double d = weight(entries[0]) / total;
  for (; i < n - 1 && slot < kTableSize; i++) {
    t.runs[i] = {static_cast<int>(slot), static_cast<int>(i)};
    // A share already passed (the long tail of rare entries): one slot.
    if (SlotShare(slot) > d) slot++;
    else slot = std::min(FirstSlotBeyond(d) + 1, static_cast<long long>(kTableSize));
    d += weight(entries[i + 1]) / total;
  }
  // The last entry reached keeps every slot left: an advance past it is
  // taken back at once.
  if (slot < kTableSize) {
    t.runs[i] = {static_cast<int>(slot), static_cast<int>(i)};
    i++;
  }
  t.count = static_cast<int>(i);
  t.runs[i] = {kTableSize, static_cast<int>(i - 1)};
}

void IndexSamplingRuns(SamplingTable& t) {
  if (t.bucket_run == nullptr) {
    size_t bytes = static_cast<size_t>(kSamplingBuckets + 1) * sizeof(int);
    t.bucket_run = static_cast<int*>(CheckAllocation(malloc(bytes), bytes));
  }
  int r = 0;
  for (long long b = 0; b < kSamplingBuckets; b++) {
    const long long first = b * kSamplingBucketSlots;
    while (t.runs[r + 1].first_slot <= first) r++;
    t.bucket_run[b] = r;
  }
  t.bucket_run[kSamplingBuckets] = t.count - 1;
}

SamplingTable::SamplingTable(SamplingTable&& other) noexcept { *this = std::move(other); }

SamplingTable& SamplingTable::operator=(SamplingTable&& other) noexcept {
  if (this != &other) {
    free(runs);
    free(bucket_run);
    runs = std::exchange(other.runs, nullptr);
    bucket_run = std::exchange(other.bucket_run, nullptr);
    count = std::exchange(other.count, 0);
  }
  return *this;
}

SamplingTable::~SamplingTable() {
  free(runs);
  free(bucket_run);
}

void InitUnigramTable(SamplingTable& t, const vocab_entry* entries, long long size) {
  free(t.runs);
  t.runs = nullptr;
  t.count = 0;
  if (size <= 0) {
    // No entry to store. Nothing draws from such a table (a vocabulary
    // without entries gives no target to sample against), so it stays
    // unallocated rather than naming entries that do not exist.
    free(t.bucket_run);
    t.bucket_run = nullptr;
    return;
  }
  size_t bytes = static_cast<size_t>(size + 1) * sizeof(SamplingRun);
  t.runs = static_cast<SamplingRun*>(CheckAllocation(malloc(bytes), bytes));
  FillRuns(t, entries, size);
  IndexSamplingRuns(t);
}

static_assert(kSamplingBuckets * kSamplingBucketSlots >= kTableSize && (kSamplingBuckets - 1) * kSamplingBucketSlots < kTableSize);

}  // namespace lumora
