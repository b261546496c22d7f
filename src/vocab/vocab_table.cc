#include "vocab/vocab_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/large_array.h"

namespace lumora {

vocab_entry* vocab;
long long vocab_size;
int* vocab_hash;
vocab_entry* synsets_vocab;
long long synsets_vocab_size;
int* synsets_vocab_hash;
int vocab_hash_bits;
int synsets_vocab_hash_bits;

VocabTable WordTable() {
  return {vocab, vocab_size, vocab_max_size, vocab_hash, vocab_hash_bits, min_reduce, train_words};
}
VocabTable SynTable() {
  return {synsets_vocab,           synsets_vocab_size, synsets_vocab_max_size, synsets_vocab_hash,
          synsets_vocab_hash_bits, syn_min_reduce,     train_synsets};
}

static void* Calloc(size_t count, size_t size) { return CheckAllocation(calloc(count, size), count * size); }

static constexpr size_t kHugePage = 2u << 20;

// Hash tables are probed at random, once per token: from 2 MiB on they sit
// on huge pages, where nearly every probe saves a TLB miss. They are mapped
// whole pages at a time so that they can be given back when a table grows.
static int* NewSlots(int bits) {
  const size_t bytes = sizeof(int) << bits;
  void* p;
  if (bytes < kHugePage) {
    p = CheckAllocation(aligned_alloc(64, bytes), bytes);
  } else {
    size_t mapped = bytes + kHugePage;
    char* base = static_cast<char*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) CheckAllocation(nullptr, bytes);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > base) munmap(base, static_cast<size_t>(aligned - base));
    size_t tail = static_cast<size_t>(base + mapped - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    madvise(aligned, bytes, MADV_HUGEPAGE);
    p = aligned;
  }
  memset(p, 0xFF, bytes);
  return static_cast<int*>(p);
}

static void FreeSlots(int* slots, int bits) {
  if (slots == nullptr) return;
  const size_t bytes = sizeof(int) << bits;
  if (bytes < kHugePage) free(slots);
  else munmap(slots, bytes);
}

void AllocateVocabularies() {
  vocab = static_cast<vocab_entry*>(Calloc(vocab_max_size, sizeof(vocab_entry)));
  vocab_hash_bits = synsets_vocab_hash_bits = kInitialHashBits;
  vocab_hash = NewSlots(vocab_hash_bits);
  synsets_vocab = static_cast<vocab_entry*>(Calloc(synsets_vocab_max_size, sizeof(vocab_entry)));
  synsets_vocab_hash = NewSlots(synsets_vocab_hash_bits);
}

// Replaces a table's slots by 1 << bits empty ones.
static void ResizeHash(const VocabTable& table, int bits) {
  FreeSlots(table.hash, table.hash_bits);
  table.hash = NewSlots(bits);
  table.hash_bits = bits;
}

void ClearHash(const VocabTable& table) {
  if (table.hash_bits == kInitialHashBits) memset(table.hash, 0xFF, sizeof(int) << table.hash_bits);
  else ResizeHash(table, kInitialHashBits);
}

uint64_t GetWordHash(const char* word) { return HashText(word); }
uint64_t GetWordHashSyn(const char* word) { return HashText(word); }

int SearchTable(const VocabTable& table, const char* text, uint64_t text_hash) {
  const int bits = table.hash_bits;
  for (uint64_t slot = SlotOf(text_hash, bits);; slot = NextSlot(slot, bits)) {
    int index = table.hash[slot];
    if (index == -1) return -1;
    if (strcmp(text, table.entries[index].text) == 0) return index;
  }
}

int SearchVocab(const char* word) { return SearchTable(WordTable(), word, TextHash(word)); }
int SearchSynVocab(const char* word) { return SearchTable(SynTable(), word, TextHash(word)); }

static void InsertIndex(const VocabTable& table, uint64_t text_hash, int index) {
  const int bits = table.hash_bits;
  uint64_t slot = SlotOf(text_hash, bits);
  while (table.hash[slot] != -1) slot = NextSlot(slot, bits);
  table.hash[slot] = index;
}

// Stores entries 0 .. size-1 in a table of 1 << bits empty slots.
static void RebuildHash(const VocabTable& table, int bits) {
  if (bits == table.hash_bits) memset(table.hash, 0xFF, sizeof(int) << bits);
  else ResizeHash(table, bits);
  for (long long a = 0; a < table.size; a++) InsertIndex(table, TextHash(table.entries[a].text), static_cast<int>(a));
}

int AddToTable(const VocabTable& table, const char* text, uint64_t text_hash) {
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(CheckAllocation(malloc(length), length));
  memcpy(copy, text, length);
  vocab_entry& entry = table.entries[table.size];
  entry.text = copy;
  entry.count = 0;
  entry.annotated_count = 0;
  table.size++;
  if (table.size + 2 >= table.max_size) {
    table.max_size += VOCAB_GROWTH;
    size_t bytes = static_cast<size_t>(table.max_size) * sizeof(vocab_entry);
    table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
  }
  int index = static_cast<int>(table.size - 1);
  if (table.size * 2 > (1LL << table.hash_bits) && table.hash_bits < kMaxHashBits)
    RebuildHash(table, table.hash_bits + 1);
  else
    InsertIndex(table, text_hash, index);
  return index;
}

int AddWordToVocab(const char* word) { return AddToTable(WordTable(), word, TextHash(word)); }
int AddWordToSynVocab(const char* word) { return AddToTable(SynTable(), word, TextHash(word)); }

// The fewest bits whose table holds `entries` at most half full.
static int BitsFor(long long entries) {
  int bits = 10;
  while (bits < kMaxHashBits && (1LL << bits) < 2 * entries) bits++;
  return bits;
}

bool VocabCompare(const vocab_entry& a, const vocab_entry& b) { return a.count > b.count; }

// Orders, filters by min_count, re-hashes and totals one vocabulary.
// `first_sorted` is 1 for the word vocabulary, whose entry 0 stays put.
static void SortTable(const VocabTable& table, int first_sorted, bool keep_annotations) {
  if (table.size > first_sorted + 1)
    std::stable_sort(table.entries + first_sorted, table.entries + table.size, VocabCompare);
  long long n = table.size;
  table.total = 0;
  for (long long a = 0; a < n; a++) {
    vocab_entry& entry = table.entries[a];
    if (a != 0 && entry.count < min_count) {
      free(entry.text);
      entry.text = nullptr;
      table.size--;
    } else {
      if (keep_annotations && entry.annotated_count < min_count) entry.annotated_count = 0;
      // Counts read from a vocabulary file may be as large as a long long
      // holds: the total stops at the limit instead of wrapping.
      if (__builtin_add_overflow(table.total, entry.count, &table.total))
        table.total = entry.count > 0 ? LLONG_MAX : LLONG_MIN;
    }
  }
  size_t bytes = static_cast<size_t>(table.size + 1) * sizeof(vocab_entry);
  table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
  // The kept entries are the first ones, in index order.
  RebuildHash(table, BitsFor(table.size));
  for (long long a = 0; a < table.size; a++) {
    table.entries[a].code_bits = static_cast<char*>(Calloc(HUFFMAN_MAX_DEPTH, sizeof(char)));
    table.entries[a].path_nodes = static_cast<int*>(Calloc(HUFFMAN_MAX_DEPTH, sizeof(int)));
  }
}

void SortVocab() { SortTable(WordTable(), 1, true); }
void SortSynVocab() { SortTable(SynTable(), 0, false); }

static void ReduceTable(const VocabTable& table) {
  if (table.size <= 0) {
    table.size = 0;
    RebuildHash(table, table.hash_bits);
  } else {
    long long kept = 0;
    for (long long a = 0; a < table.size; a++) {
      vocab_entry& entry = table.entries[a];
      if (entry.count > table.reduce_threshold) {
        vocab_entry& target = table.entries[kept++];
        target.count = entry.count;
        target.annotated_count = entry.annotated_count;
        target.text = entry.text;
      } else {
        free(entry.text);
      }
    }
    table.size = kept;
    RebuildHash(table, table.hash_bits);
  }
  fflush(stdout);
  table.reduce_threshold++;
}

void ReduceVocab() { ReduceTable(WordTable()); }
void ReduceSynVocab() { ReduceTable(SynTable()); }

}  // namespace lumora
