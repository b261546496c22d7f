#pragma once

// Dot products over rows padded to whole blocks of 16 floats, in 8-lane
// vectors (two accumulators, so that the adds of one do not wait on the
// other). Plain vector extensions: one AVX register per vector on this
// machine, two SSE registers on the baseline target.

#include <cstring>

namespace lumora::query {

typedef float Lanes8 __attribute__((vector_size(32)));

inline Lanes8 LoadLanes(const float* p) {
  Lanes8 v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline float SumLanes(Lanes8 v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// `count` is a multiple of 16.
inline float Dot(const float* a, const float* b, int count) {
  Lanes8 s0 = {}, s1 = {};
  for (int i = 0; i < count; i += 16) {
    s0 += LoadLanes(a + i) * LoadLanes(b + i);
    s1 += LoadLanes(a + i + 8) * LoadLanes(b + i + 8);
  }
  return SumLanes(s0 + s1);
}

}  // namespace lumora::query
