#include "train/batched_updates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "train/matrix_access.h"
#include "train/model.h"
#include "train/rng.h"

namespace lumora {

namespace {

// The block's arithmetic runs on local copies only, so it may use the full
// vector width (8 floats with AVX) whatever the shared matrices' 16-byte
// access rule; its rows are padded to whole 8-float blocks with zeros.
constexpr long long kLocalBlock = 8;
typedef float Vec8 __attribute__((vector_size(32), aligned(32)));

inline Vec8 Load8(const float* p) { return *reinterpret_cast<const Vec8*>(p); }
inline void Store8(float* p, Vec8 v) { *reinterpret_cast<Vec8*>(p) = v; }
inline Vec8 Splat8(float x) { return Vec8{x, x, x, x, x, x, x, x}; }

// a · b over `n` floats, n a multiple of 8.
inline float DotLocal(const float* a, const float* b, long long n) {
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

// The lane sums of eight vectors at once, each as
// ((v0 + v1) + (v2 + v3)) + ((v4 + v5) + (v6 + v7)), the order of summing
// one vector's lanes alone.
inline Vec8 SumLanesOfEight(const Vec8* v) {
#if !defined(__AVX__)
  Vec8 sums;
  for (int q = 0; q < 8; q++)
    sums[q] = ((v[q][0] + v[q][1]) + (v[q][2] + v[q][3])) + ((v[q][4] + v[q][5]) + (v[q][6] + v[q][7]));
  return sums;
#else
  const __m256 h01 = _mm256_hadd_ps((__m256)v[0], (__m256)v[1]);
  const __m256 h23 = _mm256_hadd_ps((__m256)v[2], (__m256)v[3]);
  const __m256 h45 = _mm256_hadd_ps((__m256)v[4], (__m256)v[5]);
  const __m256 h67 = _mm256_hadd_ps((__m256)v[6], (__m256)v[7]);
  // Low halves: lanes 0-3 of each vector summed; high halves: lanes 4-7.
  const __m256 q03 = _mm256_hadd_ps(h01, h23);
  const __m256 q47 = _mm256_hadd_ps(h45, h67);
  return (Vec8)_mm256_permute2f128_ps(q03, q47, 0x20) + (Vec8)_mm256_permute2f128_ps(q03, q47, 0x31);
#endif
}

}  // namespace

#if defined(LUMORA_COUNT_ROW_BYTES)
namespace {
std::atomic<long long> total_read{0}, total_written{0};
struct RowBytePrinter {
  ~RowBytePrinter() {
    fprintf(stderr, "row bytes read %lld written %lld\n", total_read.load(),
            total_written.load());
  }
} row_byte_printer;
}  // namespace
RowByteCount::~RowByteCount() {
  total_read += read;
  total_written += written;
  read = written = 0;
}
#endif

BatchedScratch MakeBatchedScratch(const TrainingStep& step, uint64_t* rng_state) {
  BatchedScratch b;
  b.stride = step.stride;
  b.local_stride = (step.stride + kLocalBlock - 1) / kLocalBlock * kLocalBlock;
  const int negative = std::max(step.negative, 0);
  // Each of `draws` shared draws counts negative / draws.
  auto weight_of = [negative](int draws) {
    return draws > 0 ? static_cast<float>(negative) / static_cast<float>(draws) : 1.0f;
  };
  b.cbow_draws = CbowSharedDraws(negative);
  b.cbow_weight = weight_of(b.cbow_draws);
  b.skip_gram_draws = SkipGramSharedDraws(negative);
  b.skip_gram_weight = weight_of(b.skip_gram_draws);
  b.max_outputs = std::max(b.skip_gram_draws + 1, kCbowBlockTargets + b.cbow_draws);
  b.drawn = MakeAlignedBuffer<long long>(static_cast<size_t>(std::max({b.cbow_draws, b.skip_gram_draws, 1})));
  const size_t stride = static_cast<size_t>(b.local_stride);
  // One 8-float block more: a row's cells are read eight at a time.
  const size_t cells = static_cast<size_t>(kBatchInputs) * static_cast<size_t>(b.max_outputs) + kLocalBlock;
  b.x = MakeAlignedBuffer<float>(stride * kBatchInputs);
  b.e = MakeAlignedBuffer<float>(stride * kBatchInputs);
  b.o = MakeAlignedBuffer<float>(stride * static_cast<size_t>(b.max_outputs));
  b.g = MakeAlignedBuffer<float>(cells);
  b.hits = MakeAlignedBuffer<float>(cells);
  b.label = MakeAlignedBuffer<float>(cells);
  b.entries = MakeAlignedBuffer<long long>(static_cast<size_t>(b.max_outputs));
  b.rows = MakeAlignedBuffer<float*>(static_cast<size_t>(b.max_outputs));
  b.merged = MakeAlignedBuffer<float>(stride);
  b.position_sums = MakeAlignedBuffer<float>(stride * kMergedPositions);
  b.rng_state = rng_state;
  return b;
}

namespace {

float SigmoidAt(const TrainingStep& step, float f) {
  return step.exp_table[static_cast<int>((f + kSigmoidBound) * kSigmoidIndexScale)];
}

// The window of a target, clipped to the sentence as the default clips it.
struct Window {
  long long first, last;
};
inline Window WindowOf(const TrainingStep& step, const SentenceView& sentence, long long center,
                       long long window_shrink) {
  const long long reach = static_cast<long long>(step.window) - window_shrink;
  return {std::max(center - reach, 0LL), std::min(center + reach, sentence.size - 1)};
}

inline void PrefetchRow(long long stride, const float* row) {
  const char* bytes = reinterpret_cast<const char*>(row);
  for (long long offset = 0; offset < stride * static_cast<long long>(sizeof(float)); offset += 64)
    __builtin_prefetch(bytes + offset, 1);
}

// The column of output entry `entry` (its shared row in `rows_of`), added
// when new. Returns its index.
inline int ColumnOf(BatchedScratch& b, int& columns, long long entry, float* rows_of) {
  for (int j = 0; j < columns; j++)
    if (b.entries[j] == entry) return j;
  b.entries[columns] = entry;
  b.rows[columns] = rows_of + entry * b.stride;
  PrefetchRow(b.stride, b.rows[columns]);
  return columns++;
}

// The gradient of cell (i, j) from its score, or 0 for a cell that does not
// train.
inline float CellGradient(const TrainingStep& step, const BatchedScratch& b, int cell, float f, float alpha) {
  const float hits = b.hits[cell];
  if (!(hits > 0)) return 0;
  const float label = b.label[cell];
  float g;
  if (f > kSigmoidBound) g = (label - 1) * alpha;
  else if (f >= -kSigmoidBound) g = (label - SigmoidAt(step, f)) * alpha;
  else g = label * alpha;  // also a NaN score
  return g * hits;
}

// CellGradient of the cells first .. first + count - 1 of one row, from
// their scores f (padded to whole 8-float blocks), into gi: eight at a time
// where the target has AVX2, the same operations lane by lane (the table
// read by a masked gather, the cells that do not train set to +0).
inline void RowGradients(const TrainingStep& step, const BatchedScratch& b, int first, const float* f, int count,
                         float alpha, float* gi) {
  int j = 0;
#if defined(__AVX2__)
  const __m256 bound = _mm256_set1_ps(static_cast<float>(kSigmoidBound));
  const __m256 low = _mm256_set1_ps(-static_cast<float>(kSigmoidBound));
  const __m256 scale = _mm256_set1_ps(static_cast<float>(kSigmoidIndexScale));
  const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps(), av = _mm256_set1_ps(alpha);
  for (; j < count; j += 8) {
    const __m256 fv = _mm256_load_ps(f + j);
    const __m256 hits = _mm256_loadu_ps(b.hits.get() + first + j);
    const __m256 label = _mm256_loadu_ps(b.label.get() + first + j);
    const __m256 above = _mm256_cmp_ps(fv, bound, _CMP_GT_OQ);
    const __m256 inside = _mm256_andnot_ps(above, _mm256_cmp_ps(fv, low, _CMP_GE_OQ));
    const __m256i index = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(fv, bound), scale));
    const __m256 table = _mm256_mask_i32gather_ps(zero, step.exp_table, index, inside, 4);
    const __m256 sigmoid = _mm256_blendv_ps(table, one, above);  // 0 below the table (and for NaN)
    __m256 g = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(label, sigmoid), av), hits);
    g = _mm256_and_ps(g, _mm256_cmp_ps(hits, zero, _CMP_GT_OQ));
    if (j + 8 <= count) {
      _mm256_storeu_ps(gi + j, g);
    } else {
      alignas(32) float rest[8];
      _mm256_store_ps(rest, g);
      for (int q = 0; j + q < count; q++) gi[j + q] = rest[q];
    }
  }
#endif
  for (; j < count; j++) gi[j] = CellGradient(step, b, first + j, f[j], alpha);
}

// The block itself: inputs x[0 .. n-1] against the output rows of the
// `columns` columns. Cell (i, j) trains when hits(i, j) > 0, with its label,
// its gradient times hits (a negative drawn twice counts twice; a CBOW
// draw counts cbow_weight). Each output
// row is copied in once, every score is taken against those copies, then
// e_i = sum_j g_ij o_j (the rows as they were, divided by divisor_i), and
// each row is written back once as o_j + sum_i (g_ij / divisor_i) x_i.
//
// kColumns is the exact column count: fixed at compile time, every loop over
// columns
// unrolls into registers, which measured 2-2.7x faster than loops over a
// run-time count and level with OpenBLAS's sgemm at dimension 100
// (bench/batched_block_product.cc).
template <int kColumns>
void TrainBlockOf(const TrainingStep& step, BatchedScratch& b, int n) {
  const long long stride = b.stride, ls = b.local_stride;
  const int m = b.max_outputs;
  const float alpha = step.progress->Alpha();
  float* __restrict o = b.o.get();
  const float* __restrict x = b.x.get();
  float* __restrict e = b.e.get();
  float g[kBatchInputs * kColumns];        // for the input changes
  float g_out[kBatchInputs * kColumns];    // the same divided by divisor_i, for the rows
  for (int j = 0; j < kColumns; j++) CopyShared(o + j * ls, b.rows[j], stride);

  for (int i = 0; i < n; i++) {
    Vec8 acc[kColumns];
    for (int j = 0; j < kColumns; j++) acc[j] = Splat8(0);
    for (long long k = 0; k < ls; k += kLocalBlock) {
      const Vec8 xv = Load8(x + i * ls + k);
      for (int j = 0; j < kColumns; j++) acc[j] = acc[j] + xv * Load8(o + j * ls + k);
    }
    float f[(kColumns + 7) / 8 * 8];
    for (int j = 0; j < kColumns; j += 8) {
      Vec8 eight[8];
      for (int q = 0; q < 8; q++) eight[q] = j + q < kColumns ? acc[j + q] : Splat8(0);
      Store8(f + j, SumLanesOfEight(eight));
    }
    float* gi = g + i * kColumns;
    RowGradients(step, b, i * m, f, kColumns, alpha, gi);
    float* gi_out = g_out + i * kColumns;
    if (b.divisor[i] != 1.0f) {
      const float d = b.divisor[i];
      for (int j = 0; j < kColumns; j++) gi_out[j] = gi[j] / d;
    } else {
      for (int j = 0; j < kColumns; j++) gi_out[j] = gi[j];
    }
  }

  for (int i = 0; i < n; i++) {
    Vec8 gi[kColumns];
    for (int j = 0; j < kColumns; j++) gi[j] = Splat8(g[i * kColumns + j]);
    const bool divide = b.divisor[i] != 1.0f;
    const Vec8 d = Splat8(b.divisor[i]);
    for (long long k = 0; k < ls; k += kLocalBlock) {
      Vec8 acc = Splat8(0);
      for (int j = 0; j < kColumns; j++) acc = acc + gi[j] * Load8(o + j * ls + k);
      Store8(e + i * ls + k, divide ? acc / d : acc);
    }
  }

  for (long long k = 0; k < ls; k += kLocalBlock) {
    Vec8 v[kColumns];
    for (int j = 0; j < kColumns; j++) v[j] = Load8(o + j * ls + k);
    for (int i = 0; i < n; i++) {
      const Vec8 xv = Load8(x + i * ls + k);
      for (int j = 0; j < kColumns; j++) v[j] = v[j] + Splat8(g_out[i * kColumns + j]) * xv;
    }
    for (int j = 0; j < kColumns; j++) Store8(o + j * ls + k, v[j]);
  }
  for (int j = 0; j < kColumns; j++) {
    const float* oj = o + j * ls;
    float* row = b.rows[j];
    for (long long k = 0; k < stride; k += 4) StoreShared(row + k, LoadLocal(oj + k));
  }
}

// Any column count (more than 16 negatives): the same arithmetic with loops
// over the columns at run time.
void TrainBlockAnyWidth(const TrainingStep& step, BatchedScratch& b, int n, int columns) {
  const long long stride = b.stride, ls = b.local_stride;
  const int m = b.max_outputs;
  const float alpha = step.progress->Alpha();
  float* o = b.o.get();
  const float* x = b.x.get();
  float* e = b.e.get();
  float* g = b.g.get();
  for (int j = 0; j < columns; j++) CopyShared(o + j * ls, b.rows[j], stride);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < columns; j++)
      g[i * m + j] = CellGradient(step, b, i * m + j, DotLocal(x + i * ls, o + j * ls, ls), alpha);
  for (int i = 0; i < n; i++) {
    const float* gi = g + i * m;
    float* ei = e + i * ls;
    for (long long k = 0; k < ls; k += kLocalBlock) {
      Vec8 acc = Splat8(0);
      for (int j = 0; j < columns; j++) acc = acc + Splat8(gi[j]) * Load8(o + j * ls + k);
      Store8(ei + k, acc);
    }
    if (b.divisor[i] != 1.0f) {
      const Vec8 d = Splat8(b.divisor[i]);
      for (long long k = 0; k < ls; k += kLocalBlock) Store8(ei + k, Load8(ei + k) / d);
      for (int j = 0; j < columns; j++) g[i * m + j] /= b.divisor[i];
    }
  }
  for (int j = 0; j < columns; j++) {
    float* oj = o + j * ls;
    for (long long k = 0; k < ls; k += kLocalBlock) {
      Vec8 v = Load8(oj + k);
      for (int i = 0; i < n; i++) v = v + Splat8(g[i * m + j]) * Load8(x + i * ls + k);
      Store8(oj + k, v);
    }
    float* row = b.rows[j];
    for (long long k = 0; k < stride; k += 4) StoreShared(row + k, LoadLocal(oj + k));
  }
}

template <size_t... I>
constexpr auto ExactBlocks(std::index_sequence<I...>) {
  return std::array<void (*)(const TrainingStep&, BatchedScratch&, int), sizeof...(I)>{&TrainBlockOf<I + 1>...};
}
// Exact column counts up to 16 (a skip-gram block has 1 + negative, a CBOW
// block its shared draws and the positives others train too).
constexpr auto kExactBlocks = ExactBlocks(std::make_index_sequence<16>());

void TrainBlock(const TrainingStep& step, BatchedScratch& b, int n, int columns) {
  if (columns == 0) {
    memset(b.e.get(), 0, static_cast<size_t>(n * b.local_stride) * sizeof(float));
    return;
  }
  if (columns <= static_cast<int>(kExactBlocks.size())) return kExactBlocks[columns - 1](step, b, n);
  TrainBlockAnyWidth(step, b, n, columns);
}

// The positive of CBOW row i that no other row trains: one score, added to
// e_i (from the row as it was) and to its row, outside the product so that
// the other rows' cells of it cost nothing.
void TrainOwnColumn(const TrainingStep& step, BatchedScratch& b, int i, int j) {
  const long long stride = b.stride, ls = b.local_stride;
  const float alpha = step.progress->Alpha();
  float* o = b.o.get() + j * ls;
  const float* x = b.x.get() + i * ls;
  float* e = b.e.get() + i * ls;
  CopyShared(o, b.rows[j], stride);
  const float f = DotLocal(x, o, ls);
  float g;
  if (f > kSigmoidBound) g = 0;
  else if (f >= -kSigmoidBound) g = (1 - SigmoidAt(step, f)) * alpha;
  else g = alpha;  // also a NaN score
  const float gn = g / b.divisor[i];
  const Vec8 ge = Splat8(gn);
  for (long long k = 0; k < ls; k += kLocalBlock) {
    const Vec8 ov = Load8(o + k);
    Store8(e + k, Load8(e + k) + ge * ov);
    Store8(o + k, ov + ge * Load8(x + k));
  }
  float* row = b.rows[j];
  for (long long k = 0; k < stride; k += 4) StoreShared(row + k, LoadLocal(o + k));
}

// The sum of the inputs of context position p into `sp` (a skip-gram x_i:
// its scores would be summed by the default, which is the same product; a
// CBOW position sum), the first written as 0 + row (what adding it to zeros
// gives, -0 included) instead of zeroing the row first; the padding stays
// zero. Returns the count of inputs.
inline int SumPositionInputs(const TrainingStep& step, const SentenceView& sentence, long long p, float* sp) {
  const long long stride = step.stride;
  int inputs = 0;
  ForEachInput(step, sentence, p, [&](const float* row) {
    if (inputs++ == 0) {
      for (long long k = 0; k < stride; k += 4) StoreLocal(sp + k, Splat(0) + LoadShared(row + k));
    } else {
      AccumulateShared(sp, row, stride);
    }
  });
  if (inputs == 0) memset(sp, 0, static_cast<size_t>(stride) * sizeof(float));
  return inputs;
}

// out = (0 + rows[0] + rows[1] + ...) / divisor (not divided when the
// divisor is 0) over `ls` floats: the additions of summing the rows one by
// one into a zeroed row, in the same order, but in registers, four 8-float
// blocks at a time so that the sums do not wait on one another.
inline void SumRows(const float* const* rows, int count, long long ls, float* out, float divisor) {
  const bool divide = divisor != 0;
  const Vec8 d = Splat8(divisor);
  long long k = 0;
  for (; k + 4 * kLocalBlock <= ls; k += 4 * kLocalBlock) {
    Vec8 a0 = Splat8(0), a1 = Splat8(0), a2 = Splat8(0), a3 = Splat8(0);
    for (int r = 0; r < count; r++) {
      const float* row = rows[r] + k;
      a0 = a0 + Load8(row);
      a1 = a1 + Load8(row + 8);
      a2 = a2 + Load8(row + 16);
      a3 = a3 + Load8(row + 24);
    }
    if (divide) a0 = a0 / d, a1 = a1 / d, a2 = a2 / d, a3 = a3 / d;
    Store8(out + k, a0);
    Store8(out + k + 8, a1);
    Store8(out + k + 16, a2);
    Store8(out + k + 24, a3);
  }
  for (; k < ls; k += kLocalBlock) {
    Vec8 a = Splat8(0);
    for (int r = 0; r < count; r++) a = a + Load8(rows[r] + k);
    Store8(out + k, divide ? a / d : a);
  }
}

// Slot d of `draws` spread evenly over the sampling table from `base`.
inline uint64_t SpreadSlot(uint64_t base, int d, int draws) {
  const uint64_t gap = static_cast<uint64_t>(kTableSize) / static_cast<uint64_t>(draws);
  return (base + static_cast<uint64_t>(d) * gap) % static_cast<uint64_t>(kTableSize);
}

// A CBOW block's or a skip-gram target's draws: one generator step picks the
// first slot, the others lie evenly spaced after it round the table. Each
// draw still picks an entry with the table's odds, but together they cover
// it evenly, so that a block's few shared rows vary less than independent
// draws would. A slot of entry 0 takes a step more and falls back to the
// default's remainder rule.
void DrawSpread(const OutputSide& side, uint64_t& rng, int draws, long long* drawn) {
  if (draws == 0) return;
  StepRng(rng);
  const uint64_t base = (rng >> 16) % static_cast<uint64_t>(kTableSize);
  for (int d = 0; d < draws; d++) {
    long long sample = EntryAtSlot(*side.sampling_table, SpreadSlot(base, d, draws));
    if (sample == 0) {
      StepRng(rng);
      sample = RemainderDraw(side, rng);
    }
    drawn[d] = sample;
  }
}

void SkipGramTarget(const TrainingStep& step, const OutputSide& side, long long target, const SentenceView& sentence,
                    long long center, long long window_shrink, int target_count, BatchedScratch& b) {
  const Window window = WindowOf(step, sentence, center, window_shrink);
  if (window.last - window.first + 1 - (center >= window.first && center <= window.last ? 1 : 0) <= 0) return;
  const int m = b.max_outputs;
  // One set of spread draws for the whole window. Row 0 of the cells holds
  // the pattern every position gets: the target's row as the positive, each
  // negative weighted by how often it was drawn.
  float* pattern_hits = b.hits.get();
  float* pattern_label = b.label.get();
  int columns = 0;
  ColumnOf(b, columns, target, side.ns_rows);
  pattern_hits[0] = 1;
  pattern_label[0] = 1;
  uint64_t& rng = *b.rng_state;
  DrawSpread(side, rng, b.skip_gram_draws, b.drawn.get());
  for (int d = 0; d < b.skip_gram_draws; d++) {
    long long sample = b.drawn[d];
    if (sample < 0 || sample == target) continue;
    const int known = columns;
    int j = ColumnOf(b, columns, sample, side.ns_rows);
    if (j == known) pattern_hits[j] = pattern_label[j] = 0;
    pattern_hits[j] += b.skip_gram_weight;
  }
  const float divisor = static_cast<float>(target_count);
  long long p = window.first;
  while (p <= window.last) {
    int n = 0;
    for (; n < kBatchInputs && p <= window.last; p++) {
      if (p == center) continue;
      SumPositionInputs(step, sentence, p, b.x.get() + n * b.local_stride);
      b.positions[n] = p;
      b.divisor[n] = divisor;
      for (int j = 0; n > 0 && j < columns; j++) {
        b.hits[n * m + j] = pattern_hits[j];
        b.label[n * m + j] = pattern_label[j];
      }
      n++;
    }
    if (n == 0) break;
    TrainBlock(step, b, n, columns);
    for (int i = 0; i < n; i++) ApplyInputUpdates(step, sentence, b.positions[i], b.e.get() + i * b.local_stride);
  }
}

// Trains the CBOW targets waiting on one side: their hidden vectors first
// (the mean of each one's inputs), then the positives of each and one shared
// set of draws, then each target's change to every input of its window.
void FlushCbow(const TrainingStep& step, const SentenceView& sentence, int side_index, BatchedScratch& b) {
  const int n = b.pending_count[side_index];
  if (n == 0) return;
  b.pending_count[side_index] = 0;
  const OutputSide& side = side_index == 0 ? step.word_side : step.synset_side;
  const long long stride = b.stride;
  const int m = b.max_outputs;
  const long long ls = b.local_stride;
  // The span of the block's windows. Within it each position's inputs are
  // read once and summed (the windows of consecutive targets overlap), and
  // each hidden vector is a sum of those sums; a block spread wider than
  // the buffer reads every window's inputs itself.
  long long first = sentence.size, last = -1;
  for (int i = 0; i < n; i++) {
    const PendingTarget& t = b.pending[side_index][i];
    const Window window = WindowOf(step, sentence, t.center, t.window_shrink);
    first = std::min(first, window.first);
    last = std::max(last, window.last);
  }
  const bool spanned = last - first + 1 <= kMergedPositions;
  // The draws never depend on vector values: taken first, their rows and
  // the targets' load while the hidden vectors are summed, and so do the
  // table slots of the next block's draws (a full block of word targets
  // later; a wrong guess costs only a load).
  uint64_t& rng = *b.rng_state;
  const PendingTarget* pending = b.pending[side_index];
  DrawSpread(side, rng, b.cbow_draws, b.drawn.get());
  for (int d = 0; d < b.cbow_draws; d++)
    if (b.drawn[d] >= 0) PrefetchRow(stride, side.ns_rows + b.drawn[d] * stride);
  for (int i = 0; i < n; i++) PrefetchRow(stride, side.ns_rows + pending[i].target * stride);
  // The next block is guessed to hold the sentence's next positions, each a
  // target (one generator step each, and one for the draws); a block that
  // ends the sentence guesses nothing, the next sentence's subsampling
  // takes steps no one can count here.
  const long long remaining = sentence.size - 1 - pending[n - 1].center;
  if (remaining > 0) {
    uint64_t ahead = rng;
    for (long long i = 0; i <= std::min<long long>(remaining, kCbowBlockTargets); i++) StepRng(ahead);
    const uint64_t base = (ahead >> 16) % static_cast<uint64_t>(kTableSize);
    for (int d = 0; d < b.cbow_draws; d++)
      __builtin_prefetch(SamplingBucketOf(*side.sampling_table, SpreadSlot(base, d, b.cbow_draws)));
  }
  int trained = 0;
  if (spanned) {
    for (long long p = first; p <= last; p++) {
      float* sp = b.position_sums.get() + (p - first) * ls;
      b.position_inputs[p - first] = SumPositionInputs(step, sentence, p, sp);
    }
    // Each hidden vector in registers, one 8-float block at a time: the
    // same additions in the same order as summing row by row into memory.
    for (int i = 0; i < n; i++) {
      const PendingTarget& t = b.pending[side_index][i];
      const Window window = WindowOf(step, sentence, t.center, t.window_shrink);
      const float* sums[kMergedPositions];
      int inputs = 0, count = 0;
      for (long long p = window.first; p <= window.last; p++) {
        if (p == t.center) continue;
        inputs += b.position_inputs[p - first];
        sums[count++] = b.position_sums.get() + (p - first) * ls;
      }
      b.divisor[i] = static_cast<float>(t.target_count);
      b.input_count[i] = inputs;
      // A target without inputs trains nothing, as in the default; its
      // row stays the zeros the default's sum would be.
      SumRows(sums, count, ls, b.x.get() + i * ls, static_cast<float>(inputs));
      if (inputs != 0) trained++;
    }
  } else {
    for (int i = 0; i < n; i++) {
      const PendingTarget& t = b.pending[side_index][i];
      float* xi = b.x.get() + i * ls;
      memset(xi, 0, static_cast<size_t>(stride) * sizeof(float));
      int inputs = 0;
      const Window window = WindowOf(step, sentence, t.center, t.window_shrink);
      for (long long p = window.first; p <= window.last; p++) {
        if (p == t.center) continue;
        ForEachInput(step, sentence, p, [&](const float* row) {
          AccumulateShared(xi, row, stride);
          inputs++;
        });
      }
      // A target without inputs trains nothing, as in the default.
      b.divisor[i] = static_cast<float>(t.target_count);
      b.input_count[i] = inputs;
      if (inputs == 0) continue;
      trained++;
      const Vec4 count = Splat(static_cast<float>(inputs));
      for (long long k = 0; k < stride; k += 4) StoreLocal(xi + k, LoadLocal(xi + k) / count);
    }
  }
  if (trained == 0) return;
  // One set of draws for the block. A target's positive that no other row
  // trains (not drawn, no other target of the block) is its own column,
  // trained beside the product; the others and the draws are the product's
  // columns, every live row training each draw that is not its own target.
  for (int i = 0; i < n; i++) {
    b.own_column[i] = -1;
    if (b.input_count[i] == 0) continue;
    bool own = true;
    for (int d = 0; d < b.cbow_draws && own; d++) own = b.drawn[d] != pending[i].target;
    for (int k = 0; k < n && own; k++) own = k == i || b.input_count[k] == 0 || pending[k].target != pending[i].target;
    b.own_column[i] = own ? 1 : -1;
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) {
      b.hits[i * m + j] = 0;
      b.label[i * m + j] = 0;
    }
  int columns = 0;
  for (int i = 0; i < n; i++) {
    if (b.input_count[i] == 0 || b.own_column[i] >= 0) continue;
    int j = ColumnOf(b, columns, pending[i].target, side.ns_rows);
    b.hits[i * m + j] = 1;
    b.label[i * m + j] = 1;
  }
  const float w = b.cbow_weight;
  for (int d = 0; d < b.cbow_draws; d++) {
    const long long sample = b.drawn[d];
    if (sample < 0) continue;
    int j = ColumnOf(b, columns, sample, side.ns_rows);
    for (int i = 0; i < n; i++) {
      if (b.input_count[i] == 0 || pending[i].target == sample) continue;
      b.hits[i * m + j] += w;
    }
  }
  const int shared = columns;
  for (int i = 0; i < n; i++) {
    if (b.own_column[i] < 0) continue;
    b.entries[columns] = pending[i].target;
    b.rows[columns] = side.ns_rows + pending[i].target * b.stride;
    PrefetchRow(b.stride, b.rows[columns]);
    b.own_column[i] = columns++;
  }
  TrainBlock(step, b, n, shared);
  for (int i = 0; i < n; i++)
    if (b.own_column[i] >= 0) TrainOwnColumn(step, b, i, b.own_column[i]);
  // The targets' windows overlap: each position's inputs take the sum of the
  // changes of the targets whose window holds it, once (the same rule
  // applies to every change of one position). A block spread wider than the
  // buffer applies them target by target.
  if (spanned) {
    // Which targets' windows hold each position (bit i for target i).
    unsigned holders[kMergedPositions] = {};
    for (int i = 0; i < n; i++) {
      if (b.input_count[i] == 0) continue;
      const PendingTarget& t = b.pending[side_index][i];
      const Window window = WindowOf(step, sentence, t.center, t.window_shrink);
      for (long long p = window.first; p <= window.last; p++)
        if (p != t.center) holders[p - first] |= 1u << i;
    }
    // A position's change summed in registers, target by target in order
    // as into a zeroed row, then applied.
    float* sum = b.merged.get();
    for (long long p = first; p <= last; p++) {
      const float* changes[kCbowBlockTargets];
      int count = 0;
      for (unsigned rest = holders[p - first]; rest != 0; rest &= rest - 1)
        changes[count++] = b.e.get() + __builtin_ctz(rest) * ls;
      if (count == 0) continue;
      SumRows(changes, count, ls, sum, 0);
      ApplyInputUpdates(step, sentence, p, sum);
    }
    return;
  }
  for (int i = 0; i < n; i++) {
    if (b.input_count[i] == 0) continue;
    const PendingTarget& t = b.pending[side_index][i];
    const Window window = WindowOf(step, sentence, t.center, t.window_shrink);
    for (long long p = window.first; p <= window.last; p++)
      if (p != t.center) ApplyInputUpdates(step, sentence, p, b.e.get() + i * ls);
  }
}

void AddCbowTarget(const TrainingStep& step, const SentenceView& sentence, int side_index, long long target,
                   long long center, long long window_shrink, int target_count, BatchedScratch& b) {
  b.pending[side_index][b.pending_count[side_index]++] = {target, center, window_shrink, target_count};
  if (b.pending_count[side_index] == kCbowBlockTargets) FlushCbow(step, sentence, side_index, b);
}

void TrainTarget(const TrainingStep& step, const SentenceView& sentence, int side_index, long long target,
                 long long center, long long window_shrink, int target_count, BatchedScratch& b) {
  if (step.cbow) AddCbowTarget(step, sentence, side_index, target, center, window_shrink, target_count, b);
  else
    SkipGramTarget(step, side_index == 0 ? step.word_side : step.synset_side, target, sentence, center, window_shrink,
                   target_count, b);
}

inline void PrefetchInputs(const TrainingStep& step, const SentenceView& sentence, long long p) {
  ForEachInput(step, sentence, p, [&](const float* row) { PrefetchRow(step.stride, row); });
}

// The rows the next position will need first: the inputs of the position
// entering the window (at a sentence's start, of the whole first window,
// which no earlier position asked for) and the next word's output row.
void PrefetchNextPosition(const TrainingStep& step, const SentenceView& sentence, long long center) {
  if (center == 0)
    for (long long p = 0; p <= step.window && p < sentence.size; p++) PrefetchInputs(step, sentence, p);
  long long next = center + 1;
  if (next >= sentence.size) return;
  long long entering = next + step.window;
  const long long stride = step.stride;
  if (entering < sentence.size) PrefetchInputs(step, sentence, entering);
  PrefetchRow(stride, step.word_side.ns_rows + sentence.words[next] * stride);
}

}  // namespace

void TrainPositionBatched(const TrainingStep& step, const SentenceView& sentence, long long center,
                          BatchedScratch& scratch) {
  PrefetchNextPosition(step, sentence, center);
  int target_count = sentence.target_count[center];
  if (target_count == 0) return;
  uint64_t& rng = *scratch.rng_state;
  StepRng(rng);
  long long window_shrink = static_cast<long long>(rng % static_cast<uint64_t>(step.window));
  if (step.synset_target_usage <= 1)
    TrainTarget(step, sentence, 0, sentence.words[center], center, window_shrink, target_count, scratch);
  if (step.synset_target_usage == 0 || !sentence.annotated[center]) return;
  const int* targets = sentence.found + sentence.found_start[center];
  for (int i = 0; i < sentence.found_count[center]; i++) {
    StepRng(rng);
    window_shrink = static_cast<long long>(rng % static_cast<uint64_t>(step.window));
    TrainTarget(step, sentence, 1, targets[i], center, window_shrink, target_count, scratch);
  }
}

void FinishSentenceBatched(const TrainingStep& step, const SentenceView& sentence, BatchedScratch& scratch) {
  FlushCbow(step, sentence, 0, scratch);
  FlushCbow(step, sentence, 1, scratch);
}

}  // namespace lumora
