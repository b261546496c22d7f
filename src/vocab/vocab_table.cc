#include "vocab/vocab_table.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace lumora {

static void* Calloc(size_t count, size_t size) { return CheckAllocation(calloc(count, size), count * size); }

// The hash tables are probed at random, once per token: on huge pages nearly
// every probe saves a TLB miss.
Vocabulary::Vocabulary()
    : entries(static_cast<vocab_entry*>(Calloc(VOCAB_INITIAL_CAPACITY, sizeof(vocab_entry)))),
      capacity(VOCAB_INITIAL_CAPACITY),
      hash(vocab_hash_size) {
  ClearHash(*this);
}

Vocabulary::Vocabulary(Vocabulary&& other) noexcept { *this = std::move(other); }

// Entries past `size` hold nothing of their own: the sort and the pruning
// free or move what they drop.
static void FreeEntries(Vocabulary& vocabulary) {
  for (long long i = 0; i < vocabulary.size; i++) {
    free(vocabulary.entries[i].text);
    free(vocabulary.entries[i].code_bits);
    free(vocabulary.entries[i].path_nodes);
  }
  free(vocabulary.entries);
  vocabulary.entries = nullptr;
  vocabulary.size = vocabulary.capacity = 0;
}

Vocabulary& Vocabulary::operator=(Vocabulary&& other) noexcept {
  if (this != &other) {
    FreeEntries(*this);
    entries = std::exchange(other.entries, nullptr);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
    hash = std::move(other.hash);
    reduce_threshold = other.reduce_threshold;
    total = other.total;
  }
  return *this;
}

Vocabulary::~Vocabulary() { FreeEntries(*this); }

void ClearHash(Vocabulary& vocabulary) {
  memset(vocabulary.hash.data(), 0xFF, sizeof(int) * static_cast<size_t>(vocab_hash_size));
}

int SearchTable(const Vocabulary& table, const char* text, uint64_t slot) {
  for (;;) {
    int index = table.hash.data()[slot];
    if (index == -1) return -1;
    if (strcmp(text, table.entries[index].text) == 0) return index;
    slot = slot + 1 == static_cast<uint64_t>(vocab_hash_size) ? 0 : slot + 1;
  }
}

int SearchVocab(const Vocabulary& vocabulary, const char* text) {
  return SearchTable(vocabulary, text, HashText(text));
}

static void InsertIndex(int* hash, uint64_t slot, int index) {
  while (hash[slot] != -1) slot = slot + 1 == static_cast<uint64_t>(vocab_hash_size) ? 0 : slot + 1;
  hash[slot] = index;
}

int AddToTable(Vocabulary& table, const char* text, uint64_t slot) {
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(CheckAllocation(malloc(length), length));
  memcpy(copy, text, length);
  vocab_entry& entry = table.entries[table.size];
  entry.text = copy;
  entry.count = 0;
  entry.annotated_count = 0;
  entry.code_bits = nullptr;
  entry.path_nodes = nullptr;
  entry.code_length = 0;
  table.size++;
  if (table.size + 2 >= table.capacity) {
    table.capacity += VOCAB_GROWTH;
    size_t bytes = static_cast<size_t>(table.capacity) * sizeof(vocab_entry);
    table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
  }
  int index = static_cast<int>(table.size - 1);
  InsertIndex(table.hash.data(), slot, index);
  return index;
}

int AddWordToVocab(Vocabulary& vocabulary, const char* text) {
  return AddToTable(vocabulary, text, HashText(text));
}

bool VocabCompare(const vocab_entry& a, const vocab_entry& b) { return a.count > b.count; }

// Orders, filters by min_count, re-hashes and totals one vocabulary.
// `first_sorted` is 1 for the word vocabulary, whose entry 0 stays put.
static void SortTable(Vocabulary& table, int min_count, int first_sorted, bool keep_annotations) {
  if (table.size > first_sorted + 1)
    std::stable_sort(table.entries + first_sorted, table.entries + table.size, VocabCompare);
  ClearHash(table);
  long long n = table.size;
  table.total = 0;
  for (long long a = 0; a < n; a++) {
    vocab_entry& entry = table.entries[a];
    if (a != 0 && entry.count < min_count) {
      free(entry.text);
      free(entry.code_bits);
      free(entry.path_nodes);
      entry.text = nullptr;
      entry.code_bits = nullptr;
      entry.path_nodes = nullptr;
      table.size--;
    } else {
      InsertIndex(table.hash.data(), HashText(entry.text), static_cast<int>(a));
      if (keep_annotations && entry.annotated_count < min_count) entry.annotated_count = 0;
      // Counts read from a vocabulary file may be as large as a long long
      // holds: the total stops at the limit instead of wrapping.
      if (__builtin_add_overflow(table.total, entry.count, &table.total))
        table.total = entry.count > 0 ? LLONG_MAX : LLONG_MIN;
    }
  }
  size_t bytes = static_cast<size_t>(table.size + 1) * sizeof(vocab_entry);
  table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
  table.capacity = table.size + 1;
  for (long long a = 0; a < table.size; a++) {
    free(table.entries[a].code_bits);
    free(table.entries[a].path_nodes);
    table.entries[a].code_bits = static_cast<char*>(Calloc(HUFFMAN_MAX_DEPTH, sizeof(char)));
    table.entries[a].path_nodes = static_cast<int*>(Calloc(HUFFMAN_MAX_DEPTH, sizeof(int)));
  }
}

void SortVocab(Vocabulary& words, int min_count) { SortTable(words, min_count, 1, true); }
void SortSynVocab(Vocabulary& synsets, int min_count) { SortTable(synsets, min_count, 0, false); }

void ReduceVocab(Vocabulary& table) {
  if (table.size <= 0) {
    table.size = 0;
    ClearHash(table);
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
    ClearHash(table);
    for (long long a = 0; a < table.size; a++)
      InsertIndex(table.hash.data(), HashText(table.entries[a].text), static_cast<int>(a));
  }
  fflush(stdout);
  table.reduce_threshold++;
}

}  // namespace lumora
