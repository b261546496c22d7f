#pragma once

// A vocabulary: entries in index order and an open-addressing hash table of
// their indices. A run has two, the words and the synsets (or senses); both
// follow the same rules.

#include <cstdint>
#include <cstring>

namespace lumora {

constexpr int kHuffmanMaxDepth = 40;
constexpr int kVocabGrowth = 1000;
constexpr int kVocabInitialCapacity = 1000;
// Entries a vocabulary file may hold at most.
constexpr int kVocabHashSize = 30000000;

// Each hash table has 1 << bits slots. A lookup's result never depends on
// the table's size, so a table starts small and doubles as its vocabulary
// grows, and the sort sizes it to the final vocabulary: training looks words
// up in a table that fits in cache. A table is kept at most a quarter full
// (up to its largest size): a probe that meets another text costs a cache
// miss on that text's record.
constexpr int kInitialHashBits = 14;
constexpr long long kSlotsPerEntry = 4;
// 33,554,432 slots: room for the 21,000,000 entries of a building pass and
// the 29,999,999 of a vocabulary file, never full.
constexpr int kMaxHashBits = 25;

// path_nodes and code_bits point to the entry's code_length slots in its
// vocabulary's code block; they are null until the entry is Huffman-coded
// for hierarchical softmax, the only reader.
struct vocab_entry {
  long long count;
  long long annotated_count;
  int* path_nodes;
  char* text;
  char* code_bits;
  signed char code_length;
};

// 1 << bits hash slots, every one empty (-1) to start with. From 2 MiB on
// they sit on huge pages, where nearly every probe saves a TLB miss.
class HashSlots {
 public:
  HashSlots() = default;
  explicit HashSlots(int bits);
  HashSlots(HashSlots&& other) noexcept { *this = static_cast<HashSlots&&>(other); }
  HashSlots& operator=(HashSlots&& other) noexcept;
  HashSlots(const HashSlots&) = delete;
  HashSlots& operator=(const HashSlots&) = delete;
  ~HashSlots();

  int* data() const { return slots_; }
  int& operator[](uint64_t slot) const { return slots_[slot]; }
  int bits() const { return bits_; }

 private:
  void Release();

  int* slots_ = nullptr;
  int bits_ = 0;
};

// Owns its entries, their texts, the block of their codes and its hash slots.
struct Vocabulary {
  // Empty, with a hash table of the initial size.
  Vocabulary();
  Vocabulary(Vocabulary&& other) noexcept;
  Vocabulary& operator=(Vocabulary&& other) noexcept;
  Vocabulary(const Vocabulary&) = delete;
  Vocabulary& operator=(const Vocabulary&) = delete;
  ~Vocabulary();

  vocab_entry* entries = nullptr;
  long long size = 0;
  long long capacity = 0;  // entries allocated
  HashSlots hash;
  int reduce_threshold = 1;  // counts at or below it go at the next pruning
  long long total = 0;       // sum of the counts, set by the sort
  // Every entry's path nodes, then every entry's code bits, in entry order:
  // exactly code_length slots each (a fixed 40 per entry would take several
  // times the room).
  void* code_block = nullptr;
  // The texts of the entries, back to back, once the sort has packed them
  // (a heap allocation of its own per text would take three times the room).
  char* text_block = nullptr;
  size_t text_block_bytes = 0;
};

// Gives every entry code_length slots of path nodes and of code bits in a new
// code block (the old one is freed). Entries of code_length 0 get none.
void AllocateCodeSlots(Vocabulary& vocabulary);
// Frees the code block; every entry's path_nodes and code_bits become null.
void FreeCodeSlots(Vocabulary& vocabulary);
// Moves every entry's text into a new text block (the old one is freed).
void PackTexts(Vocabulary& vocabulary);
// Gives a finished vocabulary's spare memory back, as the sort does: room
// for size + 1 entries, the texts packed, the freed heap returned to the
// system.
void CompactVocab(Vocabulary& vocabulary);

// Empties a vocabulary's hash table, back at its initial size.
void ClearHash(Vocabulary& vocabulary);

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
inline uint64_t TableSlot(const Vocabulary& vocabulary, const char* text) {
  return SlotOf(TextHash(text), vocabulary.hash.bits());
}

// Home slot of a text in a table of kVocabHashSize slots: the hash modulo
// 30,000,000.
inline uint64_t HashText(const char* text) { return TextHash(text) % static_cast<uint64_t>(kVocabHashSize); }

// Lookup with a precomputed TextHash in a table's parts, for the hot loops.
inline int FindInTable(const int* hash, int bits, const vocab_entry* entries, const char* text, uint64_t text_hash) {
  for (uint64_t slot = SlotOf(text_hash, bits);; slot = NextSlot(slot, bits)) {
    int index = hash[slot];
    if (index == -1) return -1;
    if (strcmp(text, entries[index].text) == 0) return index;
  }
}
// Index of `text`, or -1; the lookup may start from a precomputed TextHash.
int SearchTable(const Vocabulary& vocabulary, const char* text, uint64_t text_hash);
int SearchVocab(const Vocabulary& vocabulary, const char* text);

// Appends `text` with count 0 and returns its index.
int AddToTable(Vocabulary& vocabulary, const char* text, uint64_t text_hash);
int AddWordToVocab(Vocabulary& vocabulary, const char* text);

bool VocabCompare(const vocab_entry& a, const vocab_entry& b);
// Orders by count, drops entries below min_count, re-hashes into a table
// sized to what is kept, totals and packs the texts; the entries get no code
// slots yet. The word vocabulary keeps entry 0 in place and the annotated
// counts that reach min_count. The heap's free pages, most of them left by
// the building pass and by the texts, go back to the system.
void SortVocab(Vocabulary& words, int min_count);
void SortSynVocab(Vocabulary& synsets, int min_count);
// Drops the entries at or below the reduce threshold and raises it.
void ReduceVocab(Vocabulary& vocabulary);

}  // namespace lumora
