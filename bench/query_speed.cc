// Timings of lumora-query's search, in-process: loading a vector file, one
// query on one thread against one plain pass over the same bytes, and many
// queries answered together (a matrix product) against one by one.
//
//   query_speed make FILE ROWS DIM     writes a synthetic binary vector file
//   query_speed search FILE [RUNS]     prints medians and ratios
//
// Runs of the compared variants alternate, so that the machine's noise falls
// on both alike.

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "query/search.h"
#include "query/simd.h"
#include "query/vector_table.h"

namespace {

using namespace lumora::query;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rows drawn around 2,000 random centres, so that neighbour lists are not
// pure noise; names w0, w1, ...
int Make(const char* path, long long rows, int dim) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    perror(path);
    return 1;
  }
  std::mt19937 rng(1);
  std::normal_distribution<float> normal;
  const int centres = 2000;
  std::vector<float> centre(static_cast<size_t>(centres) * dim);
  for (float& v : centre) v = normal(rng);
  fprintf(f, "%lld %d\n", rows, dim);
  std::vector<float> row(dim);
  for (long long r = 0; r < rows; r++) {
    const float* c = centre.data() + (r * 7919 % centres) * dim;
    for (int i = 0; i < dim; i++) row[i] = c[i] + 0.7f * normal(rng);
    fprintf(f, "w%lld ", r);
    fwrite(row.data(), sizeof(float), dim, f);
    fputc('\n', f);
  }
  return fclose(f) == 0 ? 0 : 1;
}

// One plain pass over the table's floats: the least that one exact query
// over every row must do.
float Sweep(const VectorTable& t) {
  Lanes8 s0 = {}, s1 = {};
  const float* p = t.matrix.get();
  const size_t n = static_cast<size_t>(t.rows) * t.stride;
  for (size_t i = 0; i < n; i += 16) {
    s0 += LoadLanes(p + i);
    s1 += LoadLanes(p + i + 8);
  }
  return SumLanes(s0 + s1);
}

int Search(const char* path, int runs) {
  auto t0 = Clock::now();
  VectorTable t = LoadVectors(path, LoadOptions{});
  double load = Seconds(t0);
  const double gb = static_cast<double>(t.rows) * t.stride * sizeof(float) / 1e9;
  printf("table: %lld rows x %d (stride %d), %.2f GB of unit rows; loaded in %.2f s\n",
         static_cast<long long>(t.rows), t.dim, t.stride, gb, load);

  const int queries = 1000, k = 10;
  std::mt19937 rng(2);
  std::uniform_int_distribution<int64_t> pick(0, t.rows - 1);
  auto vectors = AllocateFloats(static_cast<size_t>(queries) * t.stride);
  std::vector<RowFilter> filters(queries);
  for (int q = 0; q < queries; q++) {
    int64_t row = pick(rng);
    memcpy(vectors.get() + static_cast<size_t>(q) * t.stride, t.Row(row), sizeof(float) * t.stride);
    filters[q].excluded = {row};
  }

  // One query on one thread against one pass over the bytes.
  std::vector<double> sweep, single;
  volatile float sink = 0;
  for (int run = 0; run < runs; run++) {
    auto s = Clock::now();
    sink = sink + Sweep(t);
    sweep.push_back(Seconds(s));
    s = Clock::now();
    auto list = TopK(t, vectors.get() + static_cast<size_t>(run % queries) * t.stride, k, filters[run % queries]);
    single.push_back(Seconds(s));
    sink = sink + list[0].score;
  }
  printf("\none query, one thread (%d runs, medians)\n", runs);
  printf("| what | seconds | GB/s | ratio to one pass |\n|---|---|---|---|\n");
  printf("| one pass over the rows (sum) | %.4f | %.1f | 1.00 |\n", Median(sweep), gb / Median(sweep));
  printf("| one exact top-10 query | %.4f | %.1f | %.2f |\n", Median(single), gb / Median(single),
         Median(single) / Median(sweep));

  // 1,000 queries: one by one (the scan) against together (the product).
  int threads = openblas_get_num_threads();
  std::vector<double> one_by_one, together, together_1;
  for (int run = 0; run < runs; run++) {
    auto s = Clock::now();
    for (int q = 0; q < queries; q++) {
      auto list = TopK(t, vectors.get() + static_cast<size_t>(q) * t.stride, k, filters[q]);
      sink = sink + list[0].score;
    }
    one_by_one.push_back(Seconds(s));
    openblas_set_num_threads(threads);
    s = Clock::now();
    auto lists = TopKBatch(t, vectors.get(), queries, k, filters);
    together.push_back(Seconds(s));
    sink = sink + lists[0][0].score;
    openblas_set_num_threads(1);
    s = Clock::now();
    lists = TopKBatch(t, vectors.get(), queries, k, filters);
    together_1.push_back(Seconds(s));
    sink = sink + lists[0][0].score;
    openblas_set_num_threads(threads);
    fprintf(stderr, "run %d: one by one %.2f s, together %.2f s, together on one thread %.2f s\n", run + 1,
            one_by_one.back(), together.back(), together_1.back());
  }
  printf("\n%d queries, top-10 (%d runs, medians)\n", queries, runs);
  printf("| how | seconds | queries/s | speed-up over one by one |\n|---|---|---|---|\n");
  printf("| one by one, SIMD scan, 1 thread | %.2f | %.0f | 1.0 |\n", Median(one_by_one), queries / Median(one_by_one));
  printf("| together, matrix product, 1 OpenBLAS thread | %.2f | %.0f | %.1f |\n", Median(together_1),
         queries / Median(together_1), Median(one_by_one) / Median(together_1));
  printf("| together, matrix product, %d OpenBLAS threads | %.2f | %.0f | %.1f |\n", threads, Median(together),
         queries / Median(together), Median(one_by_one) / Median(together));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && strcmp(argv[1], "make") == 0) return Make(argv[2], atoll(argv[3]), atoi(argv[4]));
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "search") == 0) {
      return Search(argv[2], argc == 4 ? std::max(1, atoi(argv[3])) : 5);
    }
  } catch (const lumora::Error& e) {
    fputs(e.what(), stderr);
    return 1;
  }
  fprintf(stderr, "usage: query_speed make FILE ROWS DIM | query_speed search FILE [RUNS]\n");
  return 2;
}
