// Time to build a negative-sampling table over a word-like vocabulary: the
// first build (allocation and first touch of the 400 MB included) and
// rebuilds into the same table, against the filling rule applied one slot at
// a time.
//
//   unigram_table_bench [entries] [runs]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vocab/unigram_table.h"
#include "vocab/vocab_table.h"

using namespace lumora;

namespace {

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The rule as written: one comparison per slot.
void FillSlotBySlot(int* slots, const vocab_entry* entries, long long n) {
  double total = 0;
  for (long long e = 0; e < n; e++) total += pow(static_cast<double>(entries[e].count), 0.75);
  long long i = 0;
  double d = pow(static_cast<double>(entries[0].count), 0.75) / total;
  for (int a = 0; a < kTableSize; a++) {
    slots[a] = static_cast<int>(i);
    if (a / static_cast<double>(kTableSize) > d) {
      i++;
      if (i < n) d += pow(static_cast<double>(entries[i].count), 0.75) / total;
    }
    if (i >= n) i = n - 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long long n = argc > 1 ? atoll(argv[1]) : 1'000'000;
  int runs = argc > 2 ? atoi(argv[2]) : 7;
  // Zipf-like counts of a corpus of about a billion words, with "</s>" first.
  std::vector<vocab_entry> entries(n + 1);
  for (long long r = 0; r < n; r++) entries[r].count = static_cast<long long>(6e7 / (r + 1)) + 5;
  SamplingTable table;

  auto t = std::chrono::steady_clock::now();
  InitUnigramTable(table, entries.data(), n);
  double cold = Milliseconds(t);

  std::vector<double> warm, slot_by_slot;
  for (int r = 0; r < runs; r++) {
    t = std::chrono::steady_clock::now();
    InitUnigramTable(table, entries.data(), n);
    warm.push_back(Milliseconds(t));
  }
  std::vector<int> reference(kTableSize);
  for (int r = 0; r < runs; r++) {
    t = std::chrono::steady_clock::now();
    FillSlotBySlot(reference.data(), entries.data(), n);
    slot_by_slot.push_back(Milliseconds(t));
  }
  bool same = true;
  for (int a = 0; a < kTableSize && same; a++) same = EntryAtSlot(table, a) == reference[a];

  printf("unigram table, %lld entries, %d runs\n", n, runs);
  printf("  first build (allocation, first touch): %8.1f ms\n", cold);
  printf("  rebuild, median:                       %8.1f ms\n", Median(warm));
  printf("  slot-by-slot rule, median:             %8.1f ms  (%.1fx the rebuild)\n", Median(slot_by_slot),
         Median(slot_by_slot) / Median(warm));
  printf("  tables identical: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
