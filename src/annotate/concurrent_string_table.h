#pragma once
// A hash table from strings to values that many threads fill and read at
// once, without locks: entries are only ever added (never changed as a whole
// or removed), so a look-up is a few loads and an addition one
// compare-and-swap. The entries are the caller's, kept as long as the table. It serves the words that the annotating
// threads see, so that each word's work is done once for all threads rather
// than once per thread.
//
// Open addressing over one array of 64-bit slots; a slot holds the entry's
// address with the top 16 bits of its hash in the bits above it (user-space
// addresses fit in 48 bits; an entry whose address does not is refused as if
// the table were full), so a probe reads one word and compares the key only
// when those bits agree. The number of entries is bounded from the start
// (at most half the slots), so the table never grows and a probe always ends.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumora::annotate {

template <typename Value>
struct ConcurrentStringTable {
  struct Entry {
    std::string_view key;
    uint64_t hash = 0;
    Value value;
  };

  // Room for capacity entries.
  explicit ConcurrentStringTable(size_t capacity) : capacity(capacity) {
    size_t size = 16;
    while (size < 2 * capacity) size *= 2;
    mask = size - 1;
    // Written once here: left to the kernel's zero pages, the slots would be
    // faulted in while every thread adds words, and each first write to a
    // page would stall all threads for its page-table lock and TLB flush.
    slots = std::make_unique<uint64_t[]>(size);
  }
  ConcurrentStringTable(const ConcurrentStringTable&) = delete;
  ConcurrentStringTable& operator=(const ConcurrentStringTable&) = delete;

  // The value of key, or null.
  Value* Find(std::string_view key, uint64_t hash) const {
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      uint64_t word = Load(slot);
      if (!word) return nullptr;
      if (Matches(word, key, hash)) return &EntryIn(word)->value;
    }
  }

  // Holds a place for one entry; false when the table is full. Each
  // successful call is followed by one Add.
  bool Reserve() {
    if (reserved.fetch_add(1, std::memory_order_relaxed) < capacity) return true;
    reserved.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }

  // Adds the entry (key and hash set, the value complete: other threads read
  // it as soon as it is in) in the place held by Reserve, and returns the
  // table's entry: this one, or one with the same key that another thread
  // added first. Null when the entry's address cannot be stored.
  Entry* Add(Entry* entry) {
    uintptr_t address = reinterpret_cast<uintptr_t>(entry);
    if (address >> kAddressBits) {
      reserved.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    uint64_t mine = (entry->hash >> kAddressBits << kAddressBits) | address;
    for (size_t slot = entry->hash & mask;; slot = (slot + 1) & mask) {
      uint64_t word = Load(slot);
      if (!word) {
        if (std::atomic_ref<uint64_t>(slots[slot])
                .compare_exchange_strong(word, mine, std::memory_order_acq_rel, std::memory_order_acquire))
          return entry;
        // Taken just now: word holds the other entry; look at it below.
      }
      if (Matches(word, entry->key, entry->hash)) {
        reserved.fetch_sub(1, std::memory_order_relaxed);
        return EntryIn(word);
      }
    }
  }

  size_t size() const { return reserved.load(std::memory_order_relaxed); }

  const size_t capacity;

 private:
  static constexpr int kAddressBits = 48;
  static Entry* EntryIn(uint64_t word) {
    return reinterpret_cast<Entry*>(word & ((uint64_t(1) << kAddressBits) - 1));
  }
  uint64_t Load(size_t slot) const {
    return std::atomic_ref<uint64_t>(slots[slot]).load(std::memory_order_acquire);
  }
  static bool Matches(uint64_t word, std::string_view key, uint64_t hash) {
    if ((word ^ hash) >> kAddressBits) return false;
    const Entry* e = EntryIn(word);
    return e->hash == hash && e->key == key;
  }

  size_t mask = 0;
  std::unique_ptr<uint64_t[]> slots;
  std::atomic<size_t> reserved{0};
};

}  // namespace lumora::annotate
