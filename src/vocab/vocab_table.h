#pragma once

// A vocabulary: entries in index order and an open-addressing hash table of
// their indices. A run has two, the words and the synsets (or senses); both
// follow the same rules.

#include <cstdint>

#include "base/large_array.h"

namespace lumora {

constexpr int HUFFMAN_MAX_DEPTH = 40;
constexpr int VOCAB_GROWTH = 1000;
constexpr int VOCAB_INITIAL_CAPACITY = 1000;
constexpr int vocab_hash_size = 30000000;

struct vocab_entry {
  long long count;
  long long annotated_count;
  int* path_nodes;
  char* text;
  char* code_bits;
  signed char code_length;
};

// Owns its entries, their texts and codes, and its hash slots.
struct Vocabulary {
  // Empty, with every hash slot empty.
  Vocabulary();
  Vocabulary(Vocabulary&& other) noexcept;
  Vocabulary& operator=(Vocabulary&& other) noexcept;
  Vocabulary(const Vocabulary&) = delete;
  Vocabulary& operator=(const Vocabulary&) = delete;
  ~Vocabulary();

  vocab_entry* entries = nullptr;
  long long size = 0;
  long long capacity = 0;  // entries allocated
  LargeArray<int> hash;    // vocab_hash_size slots, -1 when empty
  int reduce_threshold = 1;  // counts at or below it go at the next pruning
  long long total = 0;       // sum of the counts, set by the sort
};

// Marks every hash slot empty.
void ClearHash(Vocabulary& vocabulary);

// Home slot of a text: bytes taken as signed values, h = h * 257 + v.
inline uint64_t HashText(const char* text) {
  uint64_t h = 0;
  for (const signed char* p = reinterpret_cast<const signed char*>(text); *p; p++)
    h = h * 257 + static_cast<uint64_t>(static_cast<int64_t>(*p));
  return h % static_cast<uint64_t>(vocab_hash_size);
}

// Index of `text`, or -1; the lookup may start from a precomputed home slot.
int SearchTable(const Vocabulary& vocabulary, const char* text, uint64_t slot);
int SearchVocab(const Vocabulary& vocabulary, const char* text);

// Appends `text` with count 0 and returns its index.
int AddToTable(Vocabulary& vocabulary, const char* text, uint64_t slot);
int AddWordToVocab(Vocabulary& vocabulary, const char* text);

bool VocabCompare(const vocab_entry& a, const vocab_entry& b);
// Orders by count, drops entries below min_count, re-hashes, totals and
// gives every entry its code slots. The word vocabulary keeps entry 0 in
// place and the annotated counts that reach min_count.
void SortVocab(Vocabulary& words, int min_count);
void SortSynVocab(Vocabulary& synsets, int min_count);
// Drops the entries at or below the reduce threshold and raises it.
void ReduceVocab(Vocabulary& vocabulary);

}  // namespace lumora
