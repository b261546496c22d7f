#include "dist/combine.h"

#include <algorithm>
#include <cstring>

namespace lumora {

Combiner MakeCombiner(MPI_Comm comm, long long chunk_bytes) {
  Combiner c{};
  c.comm = comm;
  MPI_Comm_rank(comm, &c.rank);
  MPI_Comm_size(comm, &c.ranks);
  c.chunk_floats = std::max(chunk_bytes / static_cast<long long>(sizeof(float)), 1LL);
  return c;
}

namespace {

// An MPI count: chunks are bounded well below 2^31 elements.
int Count(long long n) { return static_cast<int>(n); }

bool RowChanged(const float* values, const float* snapshot, long long stride) {
  // No early exit: a branch-free pass vectorises, and most rows are short.
  int differs = 0;
  for (long long j = 0; j < stride; j++) differs |= values[j] != snapshot[j];
  return differs != 0;
}

// Fills c.changed with the number of ranks that changed each row of m.
void CountChangedRows(Combiner& c, const CombinedMatrix& m) {
  c.changed.resize(static_cast<size_t>(m.rows));
  for (long long r = 0; r < m.rows; r++)
    c.changed[r] = RowChanged(m.values + r * m.stride, m.snapshot + r * m.stride, m.stride);
  for (long long first = 0; first < m.rows; first += c.chunk_floats) {
    long long n = std::min(c.chunk_floats, m.rows - first);
    MPI_Allreduce(MPI_IN_PLACE, c.changed.data() + first, Count(n), MPI_INT, MPI_SUM, c.comm);
  }
}

void CombineMatrix(Combiner& c, const CombinedMatrix& m) {
  if (m.rows == 0 || m.stride == 0) return;
  CountChangedRows(c, m);
  c.sent.clear();
  for (long long r = 0; r < m.rows; r++)
    if (c.changed[r] > 0) c.sent.push_back(r);
  const long long total = static_cast<long long>(c.sent.size());
  const long long chunk_rows = std::max(c.chunk_floats / m.stride, 1LL);
  c.send.resize(static_cast<size_t>(std::min(chunk_rows, total) * m.stride));
  for (long long first = 0; first < total; first += chunk_rows) {
    const long long rows = std::min(chunk_rows, total - first);
    for (long long i = 0; i < rows; i++) {
      long long r = c.sent[first + i];
      const float* v = m.values + r * m.stride;
      const float* s = m.snapshot + r * m.stride;
      float* out = c.send.data() + i * m.stride;
      for (long long j = 0; j < m.stride; j++) out[j] = v[j] - s[j];
    }
    MPI_Allreduce(MPI_IN_PLACE, c.send.data(), Count(rows * m.stride), MPI_FLOAT, MPI_SUM, c.comm);
    for (long long i = 0; i < rows; i++) {
      long long r = c.sent[first + i];
      float* v = m.values + r * m.stride;
      float* s = m.snapshot + r * m.stride;
      const float* sum = c.send.data() + i * m.stride;
      const float ranks_changed = static_cast<float>(c.changed[r]);
      for (long long j = 0; j < m.stride; j++) {
        s[j] = s[j] + sum[j] / ranks_changed;
        v[j] = s[j];
      }
    }
  }
}

}  // namespace

CombineTotals Combine(Combiner& c, const CombinedMatrix* matrices, int count, long long words, bool active) {
  long long totals[2] = {words, active ? 1 : 0};
  MPI_Allreduce(MPI_IN_PLACE, totals, 2, MPI_LONG_LONG, MPI_SUM, c.comm);
  if (c.ranks > 1)
    for (int i = 0; i < count; i++) CombineMatrix(c, matrices[i]);
  return {totals[0], totals[1]};
}

}  // namespace lumora
