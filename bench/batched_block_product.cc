// The three small products of one batched block (src/train/batched_updates.cc)
// written for the compiler, as the trainer does them, against OpenBLAS's
// sgemm: F = X O^T (n x m scores), E = G O (n input changes), O += G^T X (m
// output rows), for block shapes of the batched rule (skip-gram: n context
// positions x 6 rows; CBOW: 4 targets x 9 rows) at dimensions 100 and 300.
// ns per block, one thread, median of 5 timings; not part of the build
// (it needs OpenBLAS):
//
//   clang++ -std=c++20 -O3 -march=native bench/batched_block_product.cc -lopenblas -o /tmp/block_product
//   OPENBLAS_NUM_THREADS=1 /tmp/block_product

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

typedef float Vec8 __attribute__((vector_size(32), aligned(32)));
inline Vec8 Load8(const float* p) { return *reinterpret_cast<const Vec8*>(p); }
inline void Store8(float* p, Vec8 v) { *reinterpret_cast<Vec8*>(p) = v; }
inline Vec8 Splat8(float x) { return Vec8{x, x, x, x, x, x, x, x}; }

inline float Dot(const float* a, const float* b, long long n) {
  Vec8 acc0 = Splat8(0), acc1 = Splat8(0);
  long long k = 0;
  for (; k + 16 <= n; k += 16) {
    acc0 = acc0 + Load8(a + k) * Load8(b + k);
    acc1 = acc1 + Load8(a + k + 8) * Load8(b + k + 8);
  }
  if (k < n) acc0 = acc0 + Load8(a + k) * Load8(b + k);
  Vec8 v = acc0 + acc1;
  return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

struct Block {
  int n, m;
  long long ls;
  float *x, *o, *e, *g;
};

float* Floats(size_t count) {
  float* p = static_cast<float*>(aligned_alloc(64, (count * 4 + 63) / 64 * 64));
  for (size_t i = 0; i < count; i++) p[i] = static_cast<float>(rand() % 2001 - 1000) * 1e-5f;
  return p;
}

// The gradient step between the products: anything cheap and bounded.
inline float Step(float f) { return 0.01f * (0.5f - f); }

void Loops(Block& b) {
  const int n = b.n, m = b.m;
  const long long ls = b.ls;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) b.g[i * m + j] = Step(Dot(b.x + i * ls, b.o + j * ls, ls));
  for (int i = 0; i < n; i++)
    for (long long k = 0; k < ls; k += 8) {
      Vec8 acc = Splat8(0);
      for (int j = 0; j < m; j++) acc = acc + Splat8(b.g[i * m + j]) * Load8(b.o + j * ls + k);
      Store8(b.e + i * ls + k, acc);
    }
  for (int j = 0; j < m; j++)
    for (long long k = 0; k < ls; k += 8) {
      Vec8 v = Load8(b.o + j * ls + k);
      for (int i = 0; i < n; i++) v = v + Splat8(b.g[i * m + j]) * Load8(b.x + i * ls + k);
      Store8(b.o + j * ls + k, v);
    }
}

// The same with the column count fixed at compile time (columns padded with
// zero rows to kColumns): every loop over columns unrolls into registers.
template <int kColumns>
void Unrolled(Block& b) {
  const int n = b.n, m = b.m;
  const long long ls = b.ls;
  const float* __restrict x = b.x;
  float* __restrict o = b.o;
  float* __restrict e = b.e;
  float g[16 * kColumns];
  for (int i = 0; i < n; i++) {
    Vec8 acc[kColumns];
    for (int j = 0; j < kColumns; j++) acc[j] = Splat8(0);
    for (long long k = 0; k < ls; k += 8) {
      const Vec8 xv = Load8(x + i * ls + k);
      for (int j = 0; j < kColumns; j++) acc[j] = acc[j] + xv * Load8(o + j * ls + k);
    }
    for (int j = 0; j < kColumns; j++) {
      Vec8 v = acc[j];
      float f = ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
      g[i * kColumns + j] = j < m ? Step(f) : 0.0f;
    }
  }
  for (int i = 0; i < n; i++) {
    Vec8 gi[kColumns];
    for (int j = 0; j < kColumns; j++) gi[j] = Splat8(g[i * kColumns + j]);
    for (long long k = 0; k < ls; k += 8) {
      Vec8 acc = Splat8(0);
      for (int j = 0; j < kColumns; j++) acc = acc + gi[j] * Load8(o + j * ls + k);
      Store8(e + i * ls + k, acc);
    }
  }
  for (long long k = 0; k < ls; k += 8) {
    Vec8 v[kColumns];
    for (int j = 0; j < kColumns; j++) v[j] = Load8(o + j * ls + k);
    for (int i = 0; i < n; i++) {
      const Vec8 xv = Load8(x + i * ls + k);
      for (int j = 0; j < kColumns; j++) v[j] = v[j] + Splat8(g[i * kColumns + j]) * xv;
    }
    for (int j = 0; j < kColumns; j++) Store8(o + j * ls + k, v[j]);
  }
}

void Blas(Block& b) {
  const int n = b.n, m = b.m, ls = static_cast<int>(b.ls);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, m, ls, 1.0f, b.x, ls, b.o, ls, 0.0f, b.g, m);
  for (int c = 0; c < n * m; c++) b.g[c] = Step(b.g[c]);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, ls, m, 1.0f, b.g, m, b.o, ls, 0.0f, b.e, ls);
  cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, ls, n, 1.0f, b.g, m, b.x, ls, 1.0f, b.o, ls);
}

template <typename F>
double NsPerBlock(Block& b, F f) {
  const int reps = 200000;
  std::vector<double> t;
  for (int round = 0; round < 5; round++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; r++) f(b);
    auto t1 = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / reps);
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

}  // namespace

int main() {
  printf("| block (inputs x rows x dim) | loops ns | unrolled loops ns | sgemm ns | sgemm / unrolled |\n|---|---:|---:|---:|---:|\n");
  const int shapes[][3] = {{6, 6, 100}, {10, 6, 100}, {16, 6, 100}, {4, 9, 100}, {10, 6, 300}, {4, 9, 300}};
  for (auto [n, m, dim] : shapes) {
    Block b{n, m, (dim + 7) / 8 * 8, nullptr, nullptr, nullptr, nullptr};
    b.x = Floats(static_cast<size_t>(n * b.ls));
    b.o = Floats(static_cast<size_t>(12 * b.ls));  // room for the padded columns
    for (long long z = m * b.ls; z < 12 * b.ls; z++) b.o[z] = 0;
    b.e = Floats(static_cast<size_t>(n * b.ls));
    b.g = Floats(static_cast<size_t>(n * m));
    double loops = NsPerBlock(b, Loops);
    double unrolled = m <= 8 ? NsPerBlock(b, Unrolled<8>) : NsPerBlock(b, Unrolled<12>);
    double blas = NsPerBlock(b, Blas);
    printf("| %d x %d x %d | %.0f | %.0f | %.0f | %.2f |\n", n, m, dim, loops, unrolled, blas, blas / unrolled);
  }
  return 0;
}
