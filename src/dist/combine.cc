/*
 * Brings the model copies of several ranks back to one common state. Combine sums the word and
 * activity totals, then takes each matrix through two rounds: GatherRowStats finds the rows that
 * some rank changed, and CombineMatrix sums those changes and applies them, scaled by Divisor, to
 * the snapshot. All ranks must make the same sequence of allreduce calls, so the loop bounds rest
 * on shared shapes and summed statistics.
 */
#include "dist/combine.h"

#include <algorithm>
#include <cstring>

namespace lumora {

Combiner MakeCombiner(MPI_Comm comm, long long chunk_bytes, CombineRule rule) {
  Combiner c{};
  c.comm = comm;
  c.rule = rule;
  MPI_Comm_rank(comm, &c.rank);
  MPI_Comm_size(comm, &c.ranks);
  c.chunk_floats = std::max(chunk_bytes / static_cast<long long>(sizeof(float)), 1LL);
  return c;
}

namespace {

// An MPI count: chunks are bounded well below 2^31 elements.
int Count(long long n) { return static_cast<int>(n); }

// Fills c.stats with, per row of m, the number of ranks that changed it and
// the sum over ranks of the squared length of their changes.
void GatherRowStats(Combiner& c, const CombinedMatrix& m) {
  c.stats.resize(static_cast<size_t>(2 * m.rows));
  for (long long r = 0; r < m.rows; r++) {
    const float* v = m.values + r * m.stride;
    const float* s = m.snapshot + r * m.stride;
    // No early exit: a branch-free pass vectorises.
    int differs = 0;
    double length2 = 0;
    for (long long j = 0; j < m.stride; j++) {
      float d = v[j] - s[j];
      differs |= v[j] != s[j];
      length2 += static_cast<double>(d) * d;
    }
    c.stats[2 * r] = static_cast<float>(differs);
    c.stats[2 * r + 1] = static_cast<float>(length2);
  }
  // Rounded down to an even count, at least 2, so that each message holds whole pairs: 5 floats
  // become 4.
  const long long chunk = std::max(c.chunk_floats / 2, 1LL) * 2;
  for (long long first = 0; first < 2 * m.rows; first += chunk) {
    long long n = std::min(chunk, 2 * m.rows - first);
    MPI_Allreduce(MPI_IN_PLACE, c.stats.data() + first, Count(n), MPI_FLOAT, MPI_SUM, c.comm);
  }
}

// What a row's summed change is divided by.
float Divisor(const Combiner& c, long long r, const float* sum, long long stride) {
  const float changers = c.stats[2 * r];
  switch (c.rule) {
    case CombineRule::kSum:
      return 1;
    case CombineRule::kMean:
      // Not zero here, since CombineMatrix passes only rows with a changer.
      return changers;
    case CombineRule::kAgreement: {
      // |sum|^2 / sum of |change|^2: 1 for changes at right angles, the
      // number of changers for equal ones.
      double length2 = 0;
      for (long long j = 0; j < stride; j++) length2 += static_cast<double>(sum[j]) * sum[j];
      double own = c.stats[2 * r + 1];
      // Two ranks making the same change get 4 / 2 = 2, and opposite changes get 0, raised to 1
      // below. Changes whose squares vanish in a float leave own at 0 and use 1.
      float agreement = own > 0 ? static_cast<float>(length2 / own) : 1.0f;
      return std::min(std::max(agreement, 1.0f), changers);
    }
  }
  return 1;
}

void CombineMatrix(Combiner& c, const CombinedMatrix& m) {
  // This also keeps a zero stride out of the division below.
  if (m.rows == 0 || m.stride == 0) return;
  GatherRowStats(c, m);
  c.sent.clear();
  // The statistics are sums over ranks, so every rank builds the same list and the send buffers
  // line up row for row.
  for (long long r = 0; r < m.rows; r++)
    if (c.stats[2 * r] > 0) c.sent.push_back(r);
  const long long total = static_cast<long long>(c.sent.size());
  // With 250 floats and a stride of 20, a message holds 12 rows.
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
      const float divisor = Divisor(c, r, sum, m.stride);
      for (long long j = 0; j < m.stride; j++) {
        // The sum already holds this rank's own change, so the new row starts from the snapshot,
        // not from v. With snapshot 1 and changes 2 and 4 under kMean, both ranks get 1 + 6 / 2 =
        // 4.
        s[j] = s[j] + sum[j] / divisor;
        v[j] = s[j];
      }
    }
  }
}

}  // namespace

// A rank that is done training must still call this, with active false, while others do, because
// the allreduce needs every rank.
CombineTotals Combine(Combiner& c, const CombinedMatrix* matrices, int count, long long words, bool active) {
  long long totals[2] = {words, active ? 1 : 0};
  MPI_Allreduce(MPI_IN_PLACE, totals, 2, MPI_LONG_LONG, MPI_SUM, c.comm);
  if (c.ranks > 1)
    for (int i = 0; i < count; i++) CombineMatrix(c, matrices[i]);
  return {totals[0], totals[1]};
}

}  // namespace lumora
