/*
 * Scores rows against queries block by block and keeps the k best candidates of each query in a
 * Best heap. TopK scans with Dot; TopKBatch has MultiplyTransposed fill a matrix of scores for a
 * block of rows and then picks from it, on several threads when there are enough queries. In both,
 * a score is first held against the heap's floor, and only then does Allows test the row.
 */
#include "query/search.h"

#include <cblas.h>

#include <algorithm>

#include "base/fork_join.h"
#include "query/simd.h"

namespace lumora::query {

// Words give 1, synsets 2 and senses 4, so a mask of 7 lets all three through.
unsigned KindBit(RowKind kind) { return 1u << static_cast<unsigned>(kind); }

bool Allows(const VectorTable& table, const RowFilter& filter, int64_t row) {
  if (table.zero[row]) return false;
  if (filter.limit >= 0 && row >= filter.limit) return false;
  if (!(filter.kinds & KindBit(table.kinds[row]))) return false;
  // The binary search needs `excluded` in ascending order; SortUnique brings a list into that
  // state.
  return !std::binary_search(filter.excluded.begin(), filter.excluded.end(), row);
}

void SortUnique(std::vector<int64_t>* rows) {
  std::sort(rows->begin(), rows->end());
  rows->erase(std::unique(rows->begin(), rows->end()), rows->end());
}

namespace {

// Better: higher score, then earlier row.
bool Better(const Candidate& a, const Candidate& b) {
  return a.score > b.score || (a.score == b.score && a.row < b.row);
}

// The k best seen so far, as a heap whose top is the worst of them.
struct Best {
  int k;
  std::vector<Candidate> heap;

  // The score a candidate must reach to be considered.
  float Floor() const { return static_cast<int>(heap.size()) < k ? -1e30f : heap.front().score; }

  void Offer(Candidate c) {
    if (static_cast<int>(heap.size()) < k) {
      heap.push_back(c);
      // The heap functions put the greatest element in front. With Better as their "less than",
      // the greatest is the candidate that the others beat, so the front is the one to drop next.
      std::push_heap(heap.begin(), heap.end(), Better);
    } else if (Better(c, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), Better);
      heap.back() = c;
      std::push_heap(heap.begin(), heap.end(), Better);
    }
  }

  // Moves the heap out, so a Best is spent after this call.
  std::vector<Candidate> Sorted() {
    std::sort(heap.begin(), heap.end(), Better);
    return std::move(heap);
  }
};

int64_t RowsToScan(const VectorTable& table, const RowFilter& filter) {
  return filter.limit >= 0 && filter.limit < table.rows ? filter.limit : table.rows;
}

constexpr int64_t kScanBlock = 1024;
constexpr int64_t kProductBlock = 4096;

}  // namespace

std::vector<Candidate> TopK(const VectorTable& table, const float* query, int k,
                            const RowFilter& filter) {
  Best best{k, {}};
  // Must come before the scan: with k at 0 an empty heap would count as full, and Floor would read
  // the front of an empty vector.
  if (k <= 0) return {};
  const int64_t rows = RowsToScan(table, filter);
  float scores[kScanBlock];
  for (int64_t start = 0; start < rows; start += kScanBlock) {
    int64_t n = std::min(kScanBlock, rows - start);
    const float* row = table.Row(start);
    for (int64_t i = 0; i < n; i++, row += table.stride) scores[i] = Dot(query, row, table.stride);
    float floor = best.Floor();
    for (int64_t i = 0; i < n; i++) {
      // The score test comes first because it is cheap and, once the heap is full, spares most
      // rows the filter's binary search.
      if (scores[i] >= floor && Allows(table, filter, start + i)) {
        best.Offer({start + i, scores[i]});
        floor = best.Floor();
      }
    }
  }
  return best.Sorted();
}

void MultiplyTransposed(const float* a, int64_t m, const float* b, int64_t n, int d, float* c) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n),
              d, 1.0f, a, d, b, d, 0.0f, c, static_cast<int>(n));
}

std::vector<std::vector<Candidate>> TopKBatch(const VectorTable& table, const float* queries,
                                              int count, int k,
                                              const std::vector<RowFilter>& filters, int threads) {
  std::vector<Best> best(static_cast<size_t>(count), Best{k, {}});
  std::vector<std::vector<Candidate>> out(static_cast<size_t>(count));
  if (count == 0 || k <= 0) return out;
  int64_t rows = 0;
  // The scan goes as far as the widest filter needs; Allows holds each query to its own limit.
  for (const RowFilter& f : filters) rows = std::max(rows, RowsToScan(table, f));
  auto scores = AllocateFloats(static_cast<size_t>(count) * kProductBlock);
  // A thread is worth starting only for a fair share of queries.
  int workers = threads > 0 ? threads : openblas_get_num_threads();
  // With 64 queries at most 4 workers run, and below 32 queries the calling thread does the work
  // alone.
  workers = std::max(1, std::min(workers, count / 16));
  for (int64_t start = 0; start < rows; start += kProductBlock) {
    int64_t n = std::min(kProductBlock, rows - start);
    MultiplyTransposed(queries, count, table.Row(start), n, table.stride, scores.get());
    // Each thread keeps the best of its own queries; the scores are only read.
    auto pick = [&](int first, int last) {
      for (int q = first; q < last; q++) {
        // Scores lie n apart, not kProductBlock: of 9000 rows the third block has only 808, and
        // the product packs them to that width.
        const float* s = scores.get() + static_cast<int64_t>(q) * n;
        Best& b = best[q];
        float floor = b.Floor();
        for (int64_t i = 0; i < n; i++) {
          if (s[i] >= floor && Allows(table, filters[q], start + i)) {
            b.Offer({start + i, s[i]});
            floor = b.Floor();
          }
        }
      }
    };
    if (workers <= 1) {
      pick(0, count);
      continue;
    }
    FirstFailure failure;
    // Share 0 goes to the last callback and share w + 1 to worker w. With 64 queries and 4 workers
    // that is [0,16) for the callback and [16,32) for worker 0, so no two threads touch the same
    // Best.
    ForkJoin(
        workers - 1,
        [&](long long w) { pick(static_cast<int>(count * (w + 1) / workers), static_cast<int>(count * (w + 2) / workers)); },
        failure, [&] { pick(0, count / workers); });
  }
  for (int q = 0; q < count; q++) out[q] = best[q].Sorted();
  return out;
}

}  // namespace lumora::query
