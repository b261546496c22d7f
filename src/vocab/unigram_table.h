#pragma once

#include <cstdint>

#include "vocab/vocab_table.h"

namespace lumora {

constexpr int kTableSize = 100000000;

// Negative-sampling tables. A table has kTableSize slots, each entry taking
// a run of slots proportional to count^0.75; a draw picks a slot and takes
// the entry whose run holds it. Runs are consecutive and each holds at least
// one slot, so a table is kept as its runs (8 bytes per entry reached) and,
// per bucket of kSamplingBucketSlots slots, the run that holds the bucket's
// first slot: a few MB that stay in cache,
// instead of 400 MB of slots, with the same entry for every slot.
constexpr int kSamplingBucketBits = 8;
constexpr long long kSamplingBucketSlots = 1LL << kSamplingBucketBits;
constexpr long long kSamplingBuckets =
    (kTableSize + kSamplingBucketSlots - 1) / kSamplingBucketSlots;

// A run of slots holding one entry; runs follow each other, the next run's
// first slot ending this one.
struct SamplingRun {
  int first_slot;
  int entry;
};

// Owns its runs and its bucket index (both malloc'd); no runs for a
// vocabulary without entries.
struct SamplingTable {
  SamplingTable() = default;
  SamplingTable(SamplingTable&& other) noexcept;
  SamplingTable& operator=(SamplingTable&& other) noexcept;
  SamplingTable(const SamplingTable&) = delete;
  SamplingTable& operator=(const SamplingTable&) = delete;
  ~SamplingTable();

  SamplingRun* runs = nullptr;  // count runs, then {kTableSize, last entry}
  int* bucket_run = nullptr;    // kSamplingBuckets + 1 values: run holding the bucket's first slot, then the last run
  int count = 0;
};

// Builds the table of the entries (the vocabulary's, in index order).
void InitUnigramTable(SamplingTable& t, const vocab_entry* entries, long long size);
inline void InitUnigramTable(SamplingTable& t, const Vocabulary& vocabulary) {
  InitUnigramTable(t, vocabulary.entries, vocabulary.size);
}

// Fills t.bucket_run from t.runs and t.count (allocating it when missing).
void IndexSamplingRuns(SamplingTable& t);

// The entry whose run holds `slot` (below kTableSize) of a built table. The
// run lies between the bucket's run and the next bucket's; most draws fall on
// the long runs of frequent entries, where the two are the same.
inline int EntryAtSlot(const SamplingTable& t, uint64_t slot) {
  const uint64_t bucket = slot >> kSamplingBucketBits;
  int lo = t.bucket_run[bucket];
  int hi = t.bucket_run[bucket + 1];
  const int s = static_cast<int>(slot);
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (t.runs[mid].first_slot <= s) lo = mid;
    else hi = mid - 1;
  }
  return t.runs[lo].entry;
}

// Where a draw of `slot` starts reading, for a prefetch.
inline const int* SamplingBucketOf(const SamplingTable& t, uint64_t slot) {
  return t.bucket_run + (slot >> kSamplingBucketBits);
}

}  // namespace lumora
