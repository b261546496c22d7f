#pragma once

// Exact nearest rows by cosine over the unit-length rows of a table: one
// query as a SIMD scan, many at once as a matrix product (OpenBLAS) over
// blocks of rows. Both keep the k best in a small heap; ties go to the
// earlier row, so that both give the same lists.

#include <cstdint>
#include <vector>

#include "query/vector_table.h"

namespace lumora::query {

struct Candidate {
  int64_t row = -1;
  float score = 0;
};

// Which rows may be answers. Zero rows never are.
struct RowFilter {
  unsigned kinds = 7;               // bit 1 << RowKind
  int64_t limit = -1;               // only rows below it (-1: all)
  std::vector<int64_t> excluded;    // sorted rows that are never answers
};

unsigned KindBit(RowKind kind);
bool Allows(const VectorTable& table, const RowFilter& filter, int64_t row);
void SortUnique(std::vector<int64_t>* rows);

// The k best rows for one query vector (table.stride floats, unit length or
// not: only the order matters), best first.
std::vector<Candidate> TopK(const VectorTable& table, const float* query, int k,
                            const RowFilter& filter);

// The same for `count` queries stored one after another (table.stride floats
// each), filter i for query i. The product runs on OpenBLAS's threads; the
// picking of the best from its scores on `threads` threads (0: as many as
// OpenBLAS uses), each over a share of the queries.
std::vector<std::vector<Candidate>> TopKBatch(const VectorTable& table, const float* queries,
                                              int count, int k,
                                              const std::vector<RowFilter>& filters,
                                              int threads = 0);

// C = A * B^T for row-major A (m x d), B (n x d), C (m x n): one place that
// calls the BLAS.
void MultiplyTransposed(const float* a, int64_t m, const float* b, int64_t n, int d, float* c);

}  // namespace lumora::query
