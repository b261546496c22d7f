#pragma once
// Memory handed out in order from large blocks and given back all at once:
// for the many small, never-freed records of the words seen, which would
// otherwise cost one allocation each and as many frees at the end of a run.
// Only trivially destructible objects belong here: nothing is destroyed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace lumora::annotate {

struct Arena {
  explicit Arena(size_t block_bytes = size_t(1) << 20) : block_bytes(block_bytes) {}
  size_t block_bytes;
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* next = nullptr;
  size_t left = 0;
};

// Room for bytes bytes aligned to align (a power of two, at most 16).
inline void* Allocate(Arena* arena, size_t bytes, size_t align) {
  size_t skip = (align - reinterpret_cast<uintptr_t>(arena->next) % align) % align;
  if (!arena->next || skip + bytes > arena->left) {
    // A request larger than a quarter block gets a block of its own, so the
    // current block's rest is not wasted.
    size_t size = bytes > arena->block_bytes / 4 ? bytes : arena->block_bytes;
    // new[] of bytes is aligned for any fundamental type.
    arena->blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    if (size != arena->block_bytes) return arena->blocks.back().get();
    arena->next = arena->blocks.back().get();
    arena->left = size;
    skip = 0;
  }
  void* at = arena->next + skip;
  arena->next += skip + bytes;
  arena->left -= skip + bytes;
  return at;
}

// A copy of text that lives as long as the arena.
inline std::string_view Copy(Arena* arena, std::string_view text) {
  if (text.empty()) return {};
  char* at = static_cast<char*>(Allocate(arena, text.size(), 1));
  memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

// Gives everything back.
inline void Clear(Arena* arena) {
  arena->blocks.clear();
  arena->next = nullptr;
  arena->left = 0;
}

}  // namespace lumora::annotate
