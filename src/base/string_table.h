#pragma once
// A hash table from strings to values for the per-token look-ups: open
// addressing over a flat array of hashes, so that a look-up costs one probe
// of that array and one comparison of the key in most cases. Entries are
// addressed by index; indices and references to values stay valid until
// Clear.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

inline uint64_t HashText(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ (s.size() * 0xff51afd7ed558ccdULL);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t v;
    memcpy(&v, s.data() + i, 8);
    h = (h ^ v) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  }
  uint64_t v = 0;
  memcpy(&v, s.data() + i, s.size() - i);
  h = (h ^ v) * 0x94d049bb133111ebULL;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h ? h : 1;  // 0 marks an empty slot
}

template <typename Value>
struct StringTable {
  struct Entry {
    std::string key;
    Value value;
  };
  std::vector<uint64_t> hashes;  // per slot; 0: empty
  std::vector<uint32_t> slots;   // per slot: entry index
  std::deque<Entry> entries;

  size_t size() const { return entries.size(); }
  Value& At(uint32_t index) { return entries[index].value; }
  const Value& At(uint32_t index) const { return entries[index].value; }

  // The entry's index, or -1.
  long Find(std::string_view key, uint64_t hash) const {
    if (hashes.empty()) return -1;
    size_t mask = hashes.size() - 1;
    for (size_t slot = hash & mask; hashes[slot]; slot = (slot + 1) & mask)
      if (hashes[slot] == hash && entries[slots[slot]].key == key) return slots[slot];
    return -1;
  }

  // Adds a key that is not in the table; returns its index.
  uint32_t Insert(std::string_view key, uint64_t hash, Value value = Value()) {
    if ((entries.size() + 1) * 2 > hashes.size()) Grow();
    uint32_t index = entries.size();
    entries.push_back({std::string(key), std::move(value)});
    Place(hash, index);
    return index;
  }

  // The key's index, added with value when it is new; and whether it was.
  std::pair<uint32_t, bool> Emplace(std::string_view key, Value value = Value()) {
    uint64_t hash = HashText(key);
    long found = Find(key, hash);
    if (found >= 0) return {uint32_t(found), false};
    return {Insert(key, hash, std::move(value)), true};
  }

  // A pointer to the key's value, or null.
  const Value* Get(std::string_view key) const {
    long found = Find(key, HashText(key));
    return found < 0 ? nullptr : &entries[found].value;
  }

  void Clear() {
    hashes.clear();
    slots.clear();
    entries.clear();
  }

 private:
  void Place(uint64_t hash, uint32_t index) {
    size_t mask = hashes.size() - 1, slot = hash & mask;
    while (hashes[slot]) slot = (slot + 1) & mask;
    hashes[slot] = hash;
    slots[slot] = index;
  }
  void Grow() {
    std::vector<uint64_t> old_hashes = std::move(hashes);
    std::vector<uint32_t> old_slots = std::move(slots);
    size_t size = old_hashes.empty() ? 1024 : old_hashes.size() * 2;
    hashes.assign(size, 0);
    slots.assign(size, 0);
    for (size_t s = 0; s < old_hashes.size(); ++s)
      if (old_hashes[s]) Place(old_hashes[s], old_slots[s]);
  }
};

}  // namespace lumora
