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
// Each hash table has 1 << bits slots. A lookup's result never depends on
// the table's size, so a table starts small and doubles as its vocabulary
// grows (at most half full), and the sort sizes it to the final vocabulary:
// training looks words up in a table that fits in cache.
extern int vocab_hash_bits;
extern int synsets_vocab_hash_bits;
constexpr int kInitialHashBits = 14;
// 33,554,432 slots: room for the 21,000,000 entries of a building pass and
// the 29,999,999 of a vocabulary file, never full.
constexpr int kMaxHashBits = 25;

// The state of one vocabulary, so that both share one implementation.
struct VocabTable {
  vocab_entry*& entries;
  long long& size;
  long long& max_size;
  int*& hash;
  int& hash_bits;
  int& reduce_threshold;
  long long& total;
};
VocabTable WordTable();
VocabTable SynTable();

// Allocates both entry arrays and both hash tables, zero-filled.
void AllocateVocabularies();
// Empties a vocabulary's hash table, back at its initial size.
void ClearHash(const VocabTable& table);

// Hash of a text: bytes taken as signed values, h = h * 257 + v, modulo 2^64.
inline uint64_t TextHash(const char* text) {
  uint64_t h = 0;
  for (const signed char* p = reinterpret_cast<const signed char*>(text); *p; p++)
    h = h * 257 + static_cast<uint64_t>(static_cast<int64_t>(*p));
  return h;
}
// The hash's slot in a table of 1 << bits slots. The hash itself mixes its
// low bits poorly (257 is 1 modulo 256), so the slot is taken from the top of
// its product with an odd constant.
inline uint64_t SlotOf(uint64_t text_hash, int bits) { return (text_hash * 0x9E3779B97F4A7C15ull) >> (64 - bits); }
inline uint64_t NextSlot(uint64_t slot, int bits) { return (slot + 1) & ((1ull << bits) - 1); }
// The text's slot in a vocabulary's table as it is now.
inline uint64_t TableSlot(const VocabTable& table, const char* text) { return SlotOf(TextHash(text), table.hash_bits); }

// Home slot of a text in a table of vocab_hash_size slots: the hash modulo
// 30,000,000.
inline uint64_t HashText(const char* text) { return TextHash(text) % static_cast<uint64_t>(vocab_hash_size); }
uint64_t GetWordHash(const char* word);
uint64_t GetWordHashSyn(const char* word);

// Lookup with a precomputed TextHash.
int SearchTable(const VocabTable& table, const char* text, uint64_t text_hash);
int SearchVocab(const char* word);
int SearchSynVocab(const char* word);

int AddToTable(const VocabTable& table, const char* text, uint64_t text_hash);
int AddWordToVocab(const char* word);
int AddWordToSynVocab(const char* word);

bool VocabCompare(const vocab_entry& a, const vocab_entry& b);
void SortVocab();
void SortSynVocab();
void ReduceVocab();
void ReduceSynVocab();

}  // namespace lumora
