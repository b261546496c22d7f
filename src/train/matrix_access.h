#pragma once

// The one place where training touches the shared weight matrices.
//
// Workers read and write the matrices concurrently without locks. Every access
// while workers run is a relaxed atomic access of one aligned block of four
// floats: no element ever tears, concurrent updates may overwrite one another,
// and the program stays free of data races. clang compiles a relaxed
// std::atomic_ref of a 16-byte block to one plain vector load or store when
// the target has AVX; where such blocks are not lock-free, the same functions
// fall back to relaxed element-wise atomics (correct, about half the speed).
//
// Rows are padded to whole blocks (see model.h). Worker-local buffers use the
// same layout and plain access.

#include <atomic>
#include <cstring>

#include "train/model.h"

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace lumora {

typedef float Vec4 __attribute__((vector_size(16), aligned(16)));

#if defined(LUMORA_COUNT_ROW_BYTES)
// A diagnostic build counts the bytes of matrix rows each thread reads and
// writes (batched_updates.cc prints the totals at exit).
struct RowByteCount {
  long long read = 0, written = 0;
  ~RowByteCount();
};
inline thread_local RowByteCount row_bytes;
#define LUMORA_COUNT_ROW(field) (row_bytes.field += 16)
#else
#define LUMORA_COUNT_ROW(field) ((void)0)
#endif

struct alignas(16) MatrixBlock {
  float v[4];
};

constexpr bool kBlockAtomicsLockFree = std::atomic_ref<MatrixBlock>::is_always_lock_free;

inline Vec4 LoadShared(const float* p) {
  LUMORA_COUNT_ROW(read);
  MatrixBlock block;
  if constexpr (kBlockAtomicsLockFree) {
    block = std::atomic_ref<MatrixBlock>(*reinterpret_cast<MatrixBlock*>(const_cast<float*>(p)))
                .load(std::memory_order_relaxed);
  } else {
    for (int k = 0; k < 4; k++) block.v[k] = std::atomic_ref<float>(const_cast<float*>(p)[k]).load(std::memory_order_relaxed);
  }
  Vec4 v;
  memcpy(&v, &block, sizeof v);
  return v;
}

inline void StoreShared(float* p, Vec4 v) {
  LUMORA_COUNT_ROW(written);
  MatrixBlock block;
  memcpy(&block, &v, sizeof v);
  if constexpr (kBlockAtomicsLockFree) {
    std::atomic_ref<MatrixBlock>(*reinterpret_cast<MatrixBlock*>(p)).store(block, std::memory_order_relaxed);
  } else {
    for (int k = 0; k < 4; k++) std::atomic_ref<float>(p[k]).store(block.v[k], std::memory_order_relaxed);
  }
}

inline Vec4 LoadLocal(const float* p) { return *reinterpret_cast<const Vec4*>(p); }
inline void StoreLocal(float* p, Vec4 v) { *reinterpret_cast<Vec4*>(p) = v; }

inline Vec4 Splat(float x) { return Vec4{x, x, x, x}; }

// a * b + c; fused where the target has FMA (used only inside dot products,
// whose rounding is not pinned down anyway by their summation order).
inline Vec4 MulAdd(Vec4 a, Vec4 b, Vec4 c) {
#if defined(__FMA__)
  return (Vec4)_mm_fmadd_ps((__m128)a, (__m128)b, (__m128)c);
#else
  return a * b + c;
#endif
}

inline float SumLanes(Vec4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// local · shared over `stride` floats.
inline float DotShared(const float* local, const float* shared, long long stride) {
  Vec4 acc0 = Splat(0), acc1 = Splat(0);
  long long j = 0;
  for (; j + 8 <= stride; j += 8) {
    acc0 = MulAdd(LoadLocal(local + j), LoadShared(shared + j), acc0);
    acc1 = MulAdd(LoadLocal(local + j + 4), LoadShared(shared + j + 4), acc1);
  }
  if (j < stride) acc0 = MulAdd(LoadLocal(local + j), LoadShared(shared + j), acc0);
  return SumLanes(acc0 + acc1);
}

// local += shared.
inline void AccumulateShared(float* local, const float* shared, long long stride) {
  for (long long j = 0; j < stride; j += 4) StoreLocal(local + j, LoadLocal(local + j) + LoadShared(shared + j));
}

// local = shared.
inline void CopyShared(float* local, const float* shared, long long stride) {
  for (long long j = 0; j < stride; j += 4) StoreLocal(local + j, LoadShared(shared + j));
}

// shared += local.
inline void AddToShared(float* shared, const float* local, long long stride) {
  for (long long j = 0; j < stride; j += 4) StoreShared(shared + j, LoadShared(shared + j) + LoadLocal(local + j));
}

// One output row's update for the inputs xs[0 .. count-1]: first
// gradient += g * row (the row as it was), then row += (g * x) / divisor for
// each input in order. kDivide is false when the divisor is 1 (exact either
// way); kSingle says that there is exactly one input, the common case.
template <bool kDivide, bool kSingle>
inline void UpdateOutputRow(float* row, const float* const* xs, int count, float g, float divisor, float* gradient,
                            long long stride) {
  const Vec4 gv = Splat(g), dv = Splat(divisor);
  const float* x0 = xs[0];
  for (long long j = 0; j < stride; j += 4) {
    Vec4 r = LoadShared(row + j);
    StoreLocal(gradient + j, LoadLocal(gradient + j) + gv * r);
    if constexpr (kSingle) {
      Vec4 change = gv * LoadLocal(x0 + j);
      r = r + (kDivide ? change / dv : change);
    } else {
      for (int i = 0; i < count; i++) {
        Vec4 change = gv * LoadLocal(xs[i] + j);
        r = r + (kDivide ? change / dv : change);
      }
    }
    StoreShared(row + j, r);
  }
}

}  // namespace lumora
