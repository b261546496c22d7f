#pragma once

// Zero-filled, 64-byte aligned heap memory owned by one object: the
// buffers a training worker keeps for its whole run.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/error.h"

namespace lumora {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

template <typename T>
using AlignedBuffer = std::unique_ptr<T[], FreeDeleter>;

// `count` zero values of T.
template <typename T>
AlignedBuffer<T> MakeAlignedBuffer(size_t count) {
  size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
  if (bytes == 0) bytes = 64;
  void* p = CheckAllocation(aligned_alloc(64, bytes), bytes);
  memset(p, 0, bytes);
  return AlignedBuffer<T>(static_cast<T*>(p));
}

}  // namespace lumora
