/*
 * Keeps a growing array of entries and a hash table of indices into it, where -1 marks an empty
 * slot. Adding appends an entry and files its index; sorting and pruning move entries, so they
 * rebuild the hash afterwards, and indices or entry pointers taken before are no longer valid.
 * Each text starts as its own allocation and moves into one shared block when the table is
 * compacted. Codes live in another single block, cut up by the code lengths, which must be set
 * before AllocateCodeSlots runs.
 */
#include "vocab/vocab_table.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace lumora {

static void* Calloc(size_t count, size_t size) { return CheckAllocation(calloc(count, size), count * size); }

// Tables of at least this many bytes are mapped, smaller ones come from the heap. With 4-byte
// ints, 18 bits give 1 MiB from the heap and 19 bits give 2 MiB mapped.
static constexpr size_t kHugePage = 2u << 20;

// Mapped whole pages at a time so that a table that grows gives its old
// slots back.
HashSlots::HashSlots(int bits) : bits_(bits) {
  const size_t bytes = sizeof(int) << bits;
  void* p;
  if (bytes < kHugePage) {
    p = CheckAllocation(aligned_alloc(64, bytes), bytes);
  } else {
    // One page more than needed guarantees an aligned stretch wherever the mapping starts. For a 2
    // MiB table 4 MiB are mapped; if base lies 1 MiB past a boundary, 1 MiB is cut off in front
    // and 1 MiB behind.
    size_t mapped = bytes + kHugePage;
    char* base = static_cast<char*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // mmap reports failure with MAP_FAILED, which is not null, so null is passed on in its place.
    if (base == MAP_FAILED) CheckAllocation(nullptr, bytes);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > base) munmap(base, static_cast<size_t>(aligned - base));
    size_t tail = static_cast<size_t>(base + mapped - (aligned + bytes));
    if (tail > 0) munmap(aligned + bytes, tail);
    // Only a hint: the table works the same if the kernel declines, so the result is not looked
    // at.
    madvise(aligned, bytes, MADV_HUGEPAGE);
    p = aligned;
  }
  // Bytes of 0xFF make each int -1, the empty mark. Fresh mapped memory is zero, which would read
  // as index 0.
  memset(p, 0xFF, bytes);
  slots_ = static_cast<int*>(p);
}

// Must choose by the same size test as the constructor, so bits_ has to match the slots still
// held. The null check makes a second call harmless.
void HashSlots::Release() {
  if (slots_ == nullptr) return;
  const size_t bytes = sizeof(int) << bits_;
  if (bytes < kHugePage) free(slots_);
  else munmap(slots_, bytes);
  slots_ = nullptr;
}

// The source is left without slots and has to be assigned a new table before it is used again.
HashSlots& HashSlots::operator=(HashSlots&& other) noexcept {
  if (this != &other) {
    Release();
    slots_ = std::exchange(other.slots_, nullptr);
    bits_ = std::exchange(other.bits_, 0);
  }
  return *this;
}

HashSlots::~HashSlots() { Release(); }

Vocabulary::Vocabulary()
    : entries(static_cast<vocab_entry*>(Calloc(kVocabInitialCapacity, sizeof(vocab_entry)))),
      capacity(kVocabInitialCapacity),
      hash(kInitialHashBits) {}

// The assignment frees what this object holds first, so the members' default values must describe
// an empty vocabulary.
Vocabulary::Vocabulary(Vocabulary&& other) noexcept { *this = std::move(other); }

// A text is an allocation of its own until PackTexts moves it into the
// vocabulary's text block.
static void FreeText(const Vocabulary& vocabulary, char* text) {
  // Compared as integers, since the order of pointers into unrelated allocations is not defined.
  // Without a block the range is empty and the text is freed.
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  const uintptr_t block = reinterpret_cast<uintptr_t>(vocabulary.text_block);
  if (at < block || at >= block + vocabulary.text_block_bytes) free(text);
}

// Entries past `size` hold nothing of their own: the sort and the pruning
// free or move what they drop.
static void FreeEntries(Vocabulary& vocabulary) {
  // The order matters: FreeCodeSlots writes to the entries, and FreeText needs the block's range,
  // so both come before the block and the entries go.
  FreeCodeSlots(vocabulary);
  for (long long i = 0; i < vocabulary.size; i++) FreeText(vocabulary, vocabulary.entries[i].text);
  free(vocabulary.text_block);
  vocabulary.text_block = nullptr;
  vocabulary.text_block_bytes = 0;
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
    // The pointers inside the entries stay valid, because the blocks change owner but not address.
    code_block = std::exchange(other.code_block, nullptr);
    text_block = std::exchange(other.text_block, nullptr);
    text_block_bytes = std::exchange(other.text_block_bytes, 0);
  }
  return *this;
}

Vocabulary::~Vocabulary() { FreeEntries(*this); }

// Clears the entries' pointers along with the block so that none dangles. The code lengths stay.
void FreeCodeSlots(Vocabulary& vocabulary) {
  free(vocabulary.code_block);
  vocabulary.code_block = nullptr;
  for (long long i = 0; i < vocabulary.size; i++) {
    vocabulary.entries[i].path_nodes = nullptr;
    vocabulary.entries[i].code_bits = nullptr;
  }
}

// Sums the sizes, then copies the texts in index order: "</s>" and "a" take 5 + 2 = 7 bytes.
// Pointers to the old texts become invalid.
void PackTexts(Vocabulary& vocabulary) {
  size_t bytes = 0;
  for (long long i = 0; i < vocabulary.size; i++) bytes += strlen(vocabulary.entries[i].text) + 1;
  char* block = static_cast<char*>(CheckAllocation(malloc(bytes), bytes));
  char* next = block;
  for (long long i = 0; i < vocabulary.size; i++) {
    vocab_entry& entry = vocabulary.entries[i];
    // stpcpy returns the address of the terminating zero, so the next text starts one past it.
    char* end = stpcpy(next, entry.text);
    FreeText(vocabulary, entry.text);
    entry.text = next;
    next = end + 1;
  }
  // The old block may hold texts copied in the loop, so it can go only now.
  free(vocabulary.text_block);
  vocabulary.text_block = block;
  vocabulary.text_block_bytes = bytes;
}

// Puts all ints first and the chars behind them, which keeps the ints aligned. Code lengths 2 and
// 3 give 5 slots: with 4-byte ints, nodes start at bytes 0 and 8, bits at 20 and 22. An entry of
// length 0 keeps null pointers.
void AllocateCodeSlots(Vocabulary& vocabulary) {
  FreeCodeSlots(vocabulary);
  size_t slots = 0;
  for (long long i = 0; i < vocabulary.size; i++) slots += static_cast<size_t>(vocabulary.entries[i].code_length);
  if (slots == 0) return;
  const size_t bytes = slots * (sizeof(int) + sizeof(char));
  vocabulary.code_block = CheckAllocation(malloc(bytes), bytes);
  int* nodes = static_cast<int*>(vocabulary.code_block);
  char* bits = reinterpret_cast<char*>(nodes + slots);
  for (long long i = 0; i < vocabulary.size; i++) {
    vocab_entry& entry = vocabulary.entries[i];
    if (entry.code_length == 0) continue;
    entry.path_nodes = nodes;
    entry.code_bits = bits;
    nodes += entry.code_length;
    bits += entry.code_length;
  }
}

// Replaces a table's slots by 1 << bits empty ones.
static void ResizeHash(Vocabulary& table, int bits) { table.hash = HashSlots(bits); }

// Empties the lookup alone; entries and size stay as they are.
void ClearHash(Vocabulary& table) {
  if (table.hash.bits() == kInitialHashBits) memset(table.hash.data(), 0xFF, sizeof(int) << kInitialHashBits);
  else ResizeHash(table, kInitialHashBits);
}

// `text_hash` must be TextHash(text), the value the entry was filed under.
int SearchTable(const Vocabulary& table, const char* text, uint64_t text_hash) {
  return FindInTable(table.hash.data(), table.hash.bits(), table.entries, text, text_hash);
}

int SearchVocab(const Vocabulary& vocabulary, const char* text) {
  return SearchTable(vocabulary, text, TextHash(text));
}

// Does not look for an equal text, and ends only because a slot is free.
static void InsertIndex(const Vocabulary& table, uint64_t text_hash, int index) {
  const int bits = table.hash.bits();
  uint64_t slot = SlotOf(text_hash, bits);
  while (table.hash[slot] != -1) slot = NextSlot(slot, bits);
  table.hash[slot] = index;
}

// Stores entries 0 .. size-1 in a table of 1 << bits empty slots.
static void RebuildHash(Vocabulary& table, int bits) {
  if (bits == table.hash.bits()) memset(table.hash.data(), 0xFF, sizeof(int) << bits);
  else ResizeHash(table, bits);
  for (long long a = 0; a < table.size; a++) InsertIndex(table, TextHash(table.entries[a].text), static_cast<int>(a));
}

// Appends without checking for duplicates, so callers search first. Growing may move the array.
int AddToTable(Vocabulary& table, const char* text, uint64_t text_hash) {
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
  // Room is made after storing, so the next call finds a free entry. After CompactVocab with 5
  // entries the capacity is 6: the new one fits, then 6 + 2 >= 6 makes the array grow.
  if (table.size + 2 >= table.capacity) {
    table.capacity += kVocabGrowth;
    size_t bytes = static_cast<size_t>(table.capacity) * sizeof(vocab_entry);
    table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
  }
  int index = static_cast<int>(table.size - 1);
  // The size already counts the new entry, so a rebuild files it too; inserting it again would
  // store its index twice.
  if (table.size * kSlotsPerEntry > (1LL << table.hash.bits()) && table.hash.bits() < kMaxHashBits)
    RebuildHash(table, table.hash.bits() + 1);
  else
    InsertIndex(table, text_hash, index);
  return index;
}

int AddWordToVocab(Vocabulary& vocabulary, const char* text) {
  return AddToTable(vocabulary, text, TextHash(text));
}

// The fewest bits whose table holds `entries` at most a quarter full.
static int BitsFor(long long entries) {
  // At four slots per entry, 256 entries fit 10 bits, while 300 need 1200 slots and so 11 bits.
  int bits = 10;
  while (bits < kMaxHashBits && (1LL << bits) < kSlotsPerEntry * entries) bits++;
  return bits;
}

// Strictly greater, so equal counts compare as ties and the stable sort keeps their order.
bool VocabCompare(const vocab_entry& a, const vocab_entry& b) { return a.count > b.count; }

// Orders, filters by min_count, re-hashes and totals one vocabulary.
// `first_sorted` is 1 for the word vocabulary, whose entry 0 stays put.
static void SortTable(Vocabulary& table, int min_count, int first_sorted, bool keep_annotations) {
  if (table.size > first_sorted + 1)
    std::stable_sort(table.entries + first_sorted, table.entries + table.size, VocabCompare);
  // The old size is kept for the loop, because table.size shrinks with each dropped entry.
  long long n = table.size;
  table.total = 0;
  for (long long a = 0; a < n; a++) {
    vocab_entry& entry = table.entries[a];
    // Counts fall from entry to entry after the sort, so the dropped ones are all at the end.
    // Entry 0 stays whatever its count.
    if (a != 0 && entry.count < min_count) {
      FreeText(table, entry.text);
      entry.text = nullptr;
      table.size--;
    } else {
      // A word may stay while its annotated count alone is too small and is set to 0.
      if (keep_annotations && entry.annotated_count < min_count) entry.annotated_count = 0;
      // Counts read from a vocabulary file may be as large as a long long
      // holds: the total stops at the limit instead of wrapping.
      if (__builtin_add_overflow(table.total, entry.count, &table.total))
        table.total = entry.count > 0 ? LLONG_MAX : LLONG_MIN;
    }
  }
  // The kept entries are the first ones, in index order.
  RebuildHash(table, BitsFor(table.size));
  CompactVocab(table);
}

// Keeps one spare entry, which AddToTable needs before it grows the array.
void CompactVocab(Vocabulary& table) {
  size_t bytes = static_cast<size_t>(table.size + 1) * sizeof(vocab_entry);
  table.entries = static_cast<vocab_entry*>(CheckAllocation(realloc(table.entries, bytes), bytes));
  table.capacity = table.size + 1;
  PackTexts(table);
  malloc_trim(0);
}

void SortVocab(Vocabulary& words, int min_count) { SortTable(words, min_count, 1, true); }
void SortSynVocab(Vocabulary& synsets, int min_count) { SortTable(synsets, min_count, 0, false); }

// Drops entries whose count is at most the threshold, then raises it, so the next call cuts
// deeper: first counts of 1, say, then also 2.
void ReduceVocab(Vocabulary& table) {
  if (table.size <= 0) {
    table.size = 0;
    RebuildHash(table, table.hash.bits());
  } else {
    long long kept = 0;
    for (long long a = 0; a < table.size; a++) {
      vocab_entry& entry = table.entries[a];
      if (entry.count > table.reduce_threshold) {
        // `kept` never passes `a`, so no unread entry is overwritten and the order stays. Only
        // counts and text move, so this belongs before codes are assigned.
        vocab_entry& target = table.entries[kept++];
        target.count = entry.count;
        target.annotated_count = entry.annotated_count;
        target.text = entry.text;
      } else {
        FreeText(table, entry.text);
      }
    }
    table.size = kept;
    RebuildHash(table, table.hash.bits());
  }
  fflush(stdout);
  table.reduce_threshold++;
}

}  // namespace lumora
