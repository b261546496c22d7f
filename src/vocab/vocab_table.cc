#include "vocab/vocab_table.h"

#include <algorithm>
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

VocabTable WordTable() { return {vocab, vocab_size, vocab_max_size, vocab_hash, min_reduce, train_words}; }
VocabTable SynTable() {
  return {synsets_vocab, synsets_vocab_size, synsets_vocab_max_size, synsets_vocab_hash, syn_min_reduce,
          train_synsets};
}

static void* Calloc(size_t count, size_t size) { return CheckAllocation(calloc(count, size), count * size); }

// The hash tables live until the process ends and are probed at random,
// once per token: on huge pages nearly every probe saves a TLB miss.
static int* AllocateHashTable(size_t slots) { return static_cast<int*>(AllocateLargeArray(slots * sizeof(int))); }

void AllocateVocabularies() {
  vocab = static_cast<vocab_entry*>(Calloc(vocab_max_size, sizeof(vocab_entry)));
  vocab_hash = AllocateHashTable(vocab_hash_size);
  synsets_vocab = static_cast<vocab_entry*>(Calloc(synsets_vocab_max_size, sizeof(vocab_entry)));
  synsets_vocab_hash = AllocateHashTable(synsets_vocab_hash_size);
}

void ClearHash(int* hash) { memset(hash, 0xFF, sizeof(int) * static_cast<size_t>(vocab_hash_size)); }

uint64_t GetWordHash(const char* word) { return HashText(word); }
uint64_t GetWordHashSyn(const char* word) { return HashText(word); }

int SearchTable(const VocabTable& table, const char* text, uint64_t slot) {
  for (;;) {
    int index = table.hash[slot];
    if (index == -1) return -1;
    if (strcmp(text, table.entries[index].text) == 0) return index;
    slot = slot + 1 == static_cast<uint64_t>(vocab_hash_size) ? 0 : slot + 1;
  }
}

int SearchVocab(const char* word) { return SearchTable(WordTable(), word, HashText(word)); }
int SearchSynVocab(const char* word) { return SearchTable(SynTable(), word, HashText(word)); }

static void InsertIndex(int* hash, uint64_t slot, int index) {
  while (hash[slot] != -1) slot = slot + 1 == static_cast<uint64_t>(vocab_hash_size) ? 0 : slot + 1;
  hash[slot] = index;
}

int AddToTable(const VocabTable& table, const char* text, uint64_t slot) {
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
  InsertIndex(table.hash, slot, index);
  return index;
}

int AddWordToVocab(const char* word) { return AddToTable(WordTable(), word, HashText(word)); }
int AddWordToSynVocab(const char* word) { return AddToTable(SynTable(), word, HashText(word)); }

bool VocabCompare(const vocab_entry& a, const vocab_entry& b) { return a.count > b.count; }

// Orders, filters by min_count, re-hashes and totals one vocabulary.
// `first_sorted` is 1 for the word vocabulary, whose entry 0 stays put.
static void SortTable(const VocabTable& table, int first_sorted, bool keep_annotations) {
  if (table.size > first_sorted + 1)
    std::stable_sort(table.entries + first_sorted, table.entries + table.size, VocabCompare);
  ClearHash(table.hash);
  long long n = table.size;
  table.total = 0;
  for (long long a = 0; a < n; a++) {
    vocab_entry& entry = table.entries[a];
    if (a != 0 && entry.count < min_count) {
      free(entry.text);
      entry.text = nullptr;
      table.size--;
    } else {
      InsertIndex(table.hash, HashText(entry.text), static_cast<int>(a));
      if (keep_annotations && entry.annotated_count < min_count) entry.annotated_count = 0;
      // Counts read from a vocabulary file may be as large as a long long
      // holds: the total stops at the limit instead of wrapping.
      if (__builtin_add_overflow(table.total, entry.count, &table.total))
        table.total = entry.count > 0 ? LLONG_MAX : LLONG_MIN;
    }
  }
  size_t bytes = static_cast<size_t>(table.size + 1) * sizeof(vocab_entry);
  table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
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
    ClearHash(table.hash);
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
    ClearHash(table.hash);
    for (long long a = 0; a < table.size; a++)
      InsertIndex(table.hash, HashText(table.entries[a].text), static_cast<int>(a));
  }
  fflush(stdout);
  table.reduce_threshold++;
}

void ReduceVocab() { ReduceTable(WordTable()); }
void ReduceSynVocab() { ReduceTable(SynTable()); }

}  // namespace lumora
