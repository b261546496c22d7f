#include "mpi/combine.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <bit>
#include <cstdint>
#include <cstring>

namespace lumora {

namespace {

constexpr float kHalfMax = 65504.0f;

_Float16 ToHalf(float x, float limit) { return static_cast<_Float16>(std::clamp(x, -limit, limit)); }

// MPI_SUM for 16-bit floats, which MPI does not know. The clamp only guards
// against roundings adding up past the range.
void AddHalves(void* in, void* inout, int* count, MPI_Datatype*) {
  const _Float16* a = static_cast<const _Float16*>(in);
  _Float16* b = static_cast<_Float16*>(inout);
  for (int i = 0; i < *count; i++) b[i] = ToHalf(static_cast<float>(a[i]) + static_cast<float>(b[i]), kHalfMax);
}

// The largest change a rank sends in 16 bits: the sum of every rank's stays
// in range, and what is cut off goes with the next combination.
float HalfLimit(int ranks) {
  const float limit = kHalfMax / static_cast<float>(ranks);
  _Float16 h = static_cast<_Float16>(limit);
  if (static_cast<float>(h) > limit) h = std::bit_cast<_Float16>(static_cast<uint16_t>(std::bit_cast<uint16_t>(h) - 1));
  return static_cast<float>(h);
}

}  // namespace

Combiner MakeCombiner(MPI_Comm comm, long long chunk_bytes, CombineRule rule, bool half) {
  Combiner c{};
  c.comm = comm;
  c.rule = rule;
  c.half = half;
  // Commutative: a + b and b + a round alike, so every rank gets the same sum.
  if (half) MPI_Op_create(AddHalves, 1, &c.add_halves);
  MPI_Comm_rank(comm, &c.rank);
  MPI_Comm_size(comm, &c.ranks);
  c.half_limit = HalfLimit(c.ranks);
  c.chunk_floats = std::max(chunk_bytes / static_cast<long long>(sizeof(float)), 1LL);
  return c;
}

namespace {

// An MPI count: chunks are bounded well below 2^31 elements.
int Count(long long n) { return static_cast<int>(n); }

// Grows without ever shrinking, so that a combination of few rows after one
// of all rows writes no zeros over the whole buffer again.
template <typename T>
void Reserve(std::vector<T>& buffer, long long size) {
  if (static_cast<long long>(buffer.size()) < size) buffer.resize(static_cast<size_t>(size));
}

// Calls f(i, values, snapshot) for the i-th sent row.
template <typename F>
void ForEachSentRow(const Combiner& c, F f) {
  size_t m = 0;
  for (size_t i = 0; i < c.sent.size(); i++) {
    const long long row = c.sent[i];
    while (row >= c.first_rows[m + 1]) m++;
    const long long offset = (row - c.first_rows[m]) * c.stride;
    f(static_cast<long long>(i), c.matrices[m].values + offset, c.matrices[m].snapshot + offset);
  }
}

// What a row's summed change is divided by.
template <typename T>
float Divisor(const Combiner& c, long long row, const T* sum) {
  const float changers = c.stats[2 * row];
  switch (c.rule) {
    case CombineRule::kSum:
      return 1;
    case CombineRule::kMean:
      return changers;
    case CombineRule::kAgreement: {
      // |sum|^2 / sum of |change|^2: 1 for changes at right angles, the
      // number of changers for equal ones.
      double length2 = 0;
      for (long long j = 0; j < c.stride; j++) {
        const double x = static_cast<float>(sum[j]);
        length2 += x * x;
      }
      double own = c.stats[2 * row + 1];
      float agreement = own > 0 ? static_cast<float>(length2 / own) : 1.0f;
      return std::min(std::max(agreement, 1.0f), changers);
    }
  }
  return 1;
}

float* SnapshotRow(const Combiner& c, long long row) {
  const long long m = std::upper_bound(c.first_rows.begin(), c.first_rows.end(), row) - c.first_rows.begin() - 1;
  return c.matrices[m].snapshot + (row - c.first_rows[m]) * c.stride;
}

void AllreduceInChunks(Combiner& c, float* values, long long count) {
  const long long chunk = std::max(c.chunk_floats / 2, 1LL) * 2;
  for (long long first = 0; first < count; first += chunk)
    MPI_Allreduce(MPI_IN_PLACE, values + first, Count(std::min(chunk, count - first)), MPI_FLOAT, MPI_SUM, c.comm);
}

}  // namespace

void PackChanges(Combiner& c, const CombinedMatrix* matrices, int count, long long words, bool active) {
  c.totals[0] = words;
  c.totals[1] = active ? 1 : 0;
  c.matrices.clear();
  c.first_rows.assign(1, 0);
  c.sent.clear();
  if (c.ranks == 1) count = 0;  // nothing to combine with
  for (int i = 0; i < count; i++) {
    if (matrices[i].rows == 0 || matrices[i].stride == 0) continue;
    c.stride = matrices[i].stride;
    c.matrices.push_back(matrices[i]);
    c.first_rows.push_back(c.first_rows.back() + matrices[i].rows);
  }
  const long long rows = c.first_rows.back();
  Reserve(c.stats, 2 * rows);
  if (c.half) Reserve(c.half_changes, rows * c.stride);
  else Reserve(c.changes, rows * c.stride);
  for (size_t m = 0; m < c.matrices.size(); m++) {
    const CombinedMatrix& matrix = c.matrices[m];
    for (long long r = 0; r < matrix.rows; r++) {
      const float* v = matrix.values + r * c.stride;
      const float* s = matrix.snapshot + r * c.stride;
      const long long row = c.first_rows[m] + r;
      // No early exit: a branch-free pass vectorises. The training threads
      // wait for this pass; the lengths of the changes wait for the exchange.
      int differs = 0;
      if (c.half) {
        _Float16* change = c.half_changes.data() + row * c.stride;
        uint16_t bits = 0;  // of all changes: nonzero past the sign bit when one is
        for (long long j = 0; j < c.stride; j++) {
          change[j] = ToHalf(v[j] - s[j], c.half_limit);
          bits |= std::bit_cast<uint16_t>(change[j]);
        }
        differs = (bits & 0x7fff) != 0;
      } else {
        float* change = c.changes.data() + row * c.stride;
        for (long long j = 0; j < c.stride; j++) {
          change[j] = v[j] - s[j];
          differs |= v[j] != s[j];
        }
      }
      c.stats[2 * row] = static_cast<float>(differs);
      c.stats[2 * row + 1] = 0;
    }
  }
}

CombineTotals ExchangeChanges(Combiner& c) {
  const double begin = MPI_Wtime();
  // The totals wait for the slowest rank to arrive, possibly for most of an
  // interval: without spinning on a core that a training thread may need.
  MPI_Request request;
  MPI_Iallreduce(MPI_IN_PLACE, c.totals, 2, MPI_LONG_LONG, MPI_SUM, c.comm, &request);
  for (int done = 0;;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) break;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  const double arrived = MPI_Wtime();
  c.arrival_seconds += arrived - begin;
  const long long rows = c.first_rows.back();
  if (rows == 0) return {c.totals[0], c.totals[1]};
  if (c.rule == CombineRule::kAgreement) {
    for (long long row = 0; row < rows; row++) {
      double length2 = 0;
      for (long long j = 0; j < c.stride; j++) {
        const float d = c.half ? static_cast<float>(c.half_changes[row * c.stride + j]) : c.changes[row * c.stride + j];
        length2 += static_cast<double>(d) * d;
      }
      c.stats[2 * row + 1] = static_cast<float>(length2);
    }
  }
  if (c.rule == CombineRule::kSum) {
    // A sum needs no count of the changers: a row no rank changed adds
    // zeros. Sending every row saves a round among the ranks, which costs
    // more than the rows left unchanged (the rows of a combination are
    // mostly frequent ones, which nearly every rank changes).
    for (long long row = 0; row < rows; row++) c.sent.push_back(row);
  } else {
    AllreduceInChunks(c, c.stats.data(), 2 * rows);
    // The rows some rank changed, moved to the front of the buffer in order
    // (a row never moves back past itself).
    const long long row_bytes = c.stride * (c.half ? sizeof(_Float16) : sizeof(float));
    char* packed = c.half ? reinterpret_cast<char*>(c.half_changes.data()) : reinterpret_cast<char*>(c.changes.data());
    for (long long row = 0; row < rows; row++) {
      if (c.stats[2 * row] == 0) continue;
      const long long to = static_cast<long long>(c.sent.size());
      if (to != row) memcpy(packed + to * row_bytes, packed + row * row_bytes, row_bytes);
      c.sent.push_back(row);
    }
  }
  const long long total = static_cast<long long>(c.sent.size());
  const long long chunk_rows = std::max(c.chunk_floats / c.stride, 1LL);
  if (c.half) {
    // The sums stay in 16 bits until the apply step works out the others'
    // part from them and this rank's own 16-bit change: no 32-bit copies of
    // either to write and read again.
    Reserve(c.half_received, total * c.stride);
    Reserve(c.divisors, total);
  } else {
    Reserve(c.received, std::min(chunk_rows, total) * c.stride);
  }
  for (long long first = 0; first < total; first += chunk_rows) {
    const long long n = std::min(chunk_rows, total - first);
    if (c.half) {
      const _Float16* own = c.half_changes.data() + first * c.stride;
      _Float16* sums = c.half_received.data() + first * c.stride;
      MPI_Allreduce(own, sums, Count(n * c.stride), MPI_UINT16_T, c.add_halves, c.comm);
      for (long long i = 0; i < n; i++) {
        const _Float16* sum = sums + i * c.stride;
        const long long row = c.sent[first + i];
        const float divisor = Divisor(c, row, sum);
        c.divisors[first + i] = divisor;
        float* snapshot = SnapshotRow(c, row);
        for (long long j = 0; j < c.stride; j++) snapshot[j] = snapshot[j] + static_cast<float>(sum[j]) / divisor;
      }
      continue;
    }
    float* part = c.changes.data() + first * c.stride;  // the own change, then the others' part
    MPI_Allreduce(part, c.received.data(), Count(n * c.stride), MPI_FLOAT, MPI_SUM, c.comm);
    for (long long i = 0; i < n; i++) {
      const long long row = c.sent[first + i];
      float* snapshot = SnapshotRow(c, row);
      const float* sum = c.received.data() + i * c.stride;
      float* row_part = part + i * c.stride;
      const float divisor = Divisor(c, row, sum);
      for (long long j = 0; j < c.stride; j++) {
        const float combined = sum[j] / divisor;
        snapshot[j] = snapshot[j] + combined;
        row_part[j] = combined - row_part[j];
      }
    }
  }
  c.transfer_seconds += MPI_Wtime() - arrived;
  return {c.totals[0], c.totals[1]};
}

void ApplyChanges(Combiner& c, bool trained_since) {
  const long long stride = c.stride;
  ForEachSentRow(c, [&](long long i, float* v, const float* s) {
    if (c.half) {
      // The others' part: the combined change less this rank's own.
      const _Float16* sum = c.half_received.data() + i * stride;
      const _Float16* own = c.half_changes.data() + i * stride;
      const float divisor = c.divisors[i];
      for (long long j = 0; j < stride; j++) v[j] += static_cast<float>(sum[j]) / divisor - static_cast<float>(own[j]);
    } else if (trained_since) {
      const float* others = c.changes.data() + i * stride;
      for (long long j = 0; j < stride; j++) v[j] += others[j];
    } else {
      memcpy(v, s, stride * sizeof(float));
    }
  });
  c.sent.clear();
}

CombineTotals Combine(Combiner& c, const CombinedMatrix* matrices, int count, long long words, bool active) {
  const bool half = c.half;
  c.half = false;
  PackChanges(c, matrices, count, words, active);
  CombineTotals totals = ExchangeChanges(c);
  ApplyChanges(c, false);
  c.half = half;
  return totals;
}

}  // namespace lumora
