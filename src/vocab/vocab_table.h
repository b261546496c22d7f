#pragma once

#include <cstdint>

#include "cli/settings.h"

namespace lumora {

constexpr int HUFFMAN_MAX_DEPTH = 40;
constexpr int VOCAB_GROWTH = 1000;

struct vocab_entry {
  long long count;
  long long annotated_count;
  int* path_nodes;
  char* text;
  char* code_bits;
  signed char code_length;
};

extern vocab_entry* vocab;
extern long long vocab_size;
extern int* vocab_hash;
extern vocab_entry* synsets_vocab;
extern long long synsets_vocab_size;
extern int* synsets_vocab_hash;

// The state of one vocabulary, so that both share one implementation.
struct VocabTable {
  vocab_entry*& entries;
  long long& size;
  long long& max_size;
  int*& hash;
  int& reduce_threshold;
  long long& total;
};
VocabTable WordTable();
VocabTable SynTable();

// Allocates both entry arrays and both hash tables, zero-filled.
void AllocateVocabularies();
// Marks every slot of a hash table empty.
void ClearHash(int* hash);

// Home slot of a text: bytes taken as signed values, h = h * 257 + v.
inline uint64_t HashText(const char* text) {
  uint64_t h = 0;
  for (const signed char* p = reinterpret_cast<const signed char*>(text); *p; p++)
    h = h * 257 + static_cast<uint64_t>(static_cast<int64_t>(*p));
  return h % static_cast<uint64_t>(vocab_hash_size);
}
uint64_t GetWordHash(const char* word);
uint64_t GetWordHashSyn(const char* word);

// Lookup starting from a precomputed home slot.
int SearchTable(const VocabTable& table, const char* text, uint64_t slot);
int SearchVocab(const char* word);
int SearchSynVocab(const char* word);

int AddToTable(const VocabTable& table, const char* text, uint64_t slot);
int AddWordToVocab(const char* word);
int AddWordToSynVocab(const char* word);

bool VocabCompare(const vocab_entry& a, const vocab_entry& b);
void SortVocab();
void SortSynVocab();
void ReduceVocab();
void ReduceSynVocab();

}  // namespace lumora
