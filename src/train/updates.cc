#include "train/updates.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cli/settings.h"
#include "train/matrix_access.h"
#include "train/model.h"
#include "train/rng.h"
#include "vocab/unigram_table.h"

namespace lumora {


OutputSide WordOutputSide() { return {vocab, syn1, syn1neg, &table, vocab_size}; }
OutputSide SynsetOutputSide() { return {synsets_vocab, syn1conc, syn1negconc, &synsets_table, synsets_vocab_size}; }

static inline float CurrentAlpha() { return std::atomic_ref<float>(alpha).load(std::memory_order_relaxed); }

static inline float SigmoidAt(float f) {
  return expTable[static_cast<int>((f + SIGMOID_BOUND) * SIGMOID_INDEX_SCALE)];
}

// Calls visit(row) for every input vector of context position p, in order:
// the found annotations alone for a word that has annotated occurrences under
// synset_input_usage 2 or more, otherwise the word and, unless
// synset_input_usage is 0, its found annotations.
template <typename Visit>
static inline void ForEachInput(const SentenceView& sentence, long long p, Visit visit) {
  long long w = sentence.words[p];
  const int* found = sentence.found + sentence.found_start[p];
  int found_count = sentence.found_count[p];
  bool annotations_only = synset_input_usage >= 2 && vocab[w].annotated_count != 0;
  if (!annotations_only) visit(syn0 + w * layer1_stride);
  if (synset_input_usage != 0)
    for (int i = 0; i < found_count; i++) visit(syn0conc + found[i] * layer1_stride);
}

// Adds the scaled gradient to the word vector of p (when the update rule lets
// it move) and to every found annotation of p, whatever the input rule.
static inline void ApplyInputUpdates(const SentenceView& sentence, long long p, const float* delta) {
  long long w = sentence.words[p];
  if (sentence.annotated[p] || update != 0 || vocab[w].annotated_count == 0)
    AddToShared(syn0 + w * layer1_stride, delta, layer1_stride);
  const int* found = sentence.found + sentence.found_start[p];
  for (int i = 0; i < sentence.found_count[p]; i++)
    AddToShared(syn0conc + found[i] * layer1_stride, delta, layer1_stride);
}

// The change every input vector of the target receives: hidden_gradient
// divided by target_count (the gradient itself when that is 1, exactly).
static inline const float* InputChange(const TargetScratch& scratch, int target_count) {
  if (target_count == 1) return scratch.hidden_gradient;
  const long long stride = layer1_stride;
  const Vec4 n = Splat(static_cast<float>(target_count));
  for (long long j = 0; j < stride; j += 4)
    StoreLocal(scratch.scaled_gradient + j, LoadLocal(scratch.hidden_gradient + j) / n);
  return scratch.scaled_gradient;
}

// Visits the context positions of a target in window order.
template <typename Visit>
static inline void ForEachContext(const SentenceView& sentence, long long center, long long window_shrink,
                                  Visit visit) {
  // Positions p = center - window + a for a from window_shrink to
  // 2 * window - window_shrink, a = window excluded, within the sentence:
  // the range is clipped to the sentence first, so a very wide window costs
  // no more than the sentence it spans.
  const long long reach = static_cast<long long>(window) - window_shrink;
  const long long first = std::max(center - reach, 0LL);
  const long long last = std::min(center + reach, sentence.size - 1);
  for (long long p = first; p <= last; p++)
    if (p != center) visit(p);
}

// Scores the target's outputs against the inputs xs (their scores summed) and
// applies rule by rule: hierarchical softmax first, then negative sampling.
template <bool kDivide, bool kSingle>
static void TrainOutputs(const OutputSide& side, long long target, const float* const* xs, int count,
                         float divisor, TargetScratch& scratch) {
  if (hs) {
    const vocab_entry& entry = side.entries[target];
    for (int d = 0; d < entry.code_length; d++) {
      float* row = side.hs_rows + static_cast<long long>(entry.path_nodes[d]) * layer1_stride;
      float f = 0;
      if constexpr (kSingle) f = DotShared(xs[0], row, layer1_stride);
      else
        for (int i = 0; i < count; i++) f += DotShared(xs[i], row, layer1_stride);
      // Also passes over a NaN score, which has no slot in the table.
      if (!(f > -SIGMOID_BOUND && f < SIGMOID_BOUND)) continue;
      float g = (static_cast<float>(1 - entry.code_bits[d]) - SigmoidAt(f)) * CurrentAlpha();
      UpdateOutputRow<kDivide, kSingle>(row, xs, count, g, divisor, scratch.hidden_gradient, layer1_stride);
    }
  }
  if (negative > 0) {
    uint64_t& rng = *scratch.rng_state;
    for (int d = 0; d < negative + 1; d++) {
      long long sample;
      float label;
      if (d == 0) {
        sample = target;
        label = 1;
      } else {
        StepRng(rng);
        sample = EntryAtSlot(*side.sampling_table, (rng >> 16) % static_cast<uint64_t>(table_size));
        if (sample == 0) {
          // With a single entry there is nothing else to draw: the draw is spent.
          if (side.size <= 1) continue;
          sample = static_cast<long long>(rng % static_cast<uint64_t>(side.size - 1) + 1);
        }
        if (sample == target) continue;
        label = 0;
      }
      float* row = side.ns_rows + sample * layer1_stride;
      float f = 0;
      if constexpr (kSingle) f = DotShared(xs[0], row, layer1_stride);
      else
        for (int i = 0; i < count; i++) f += DotShared(xs[i], row, layer1_stride);
      float g;
      if (f > SIGMOID_BOUND) g = (label - 1) * CurrentAlpha();
      else if (f >= -SIGMOID_BOUND) g = (label - SigmoidAt(f)) * CurrentAlpha();
      else g = label * CurrentAlpha();  // also a NaN score
      UpdateOutputRow<kDivide, kSingle>(row, xs, count, g, divisor, scratch.hidden_gradient, layer1_stride);
    }
  }
}

static inline void PrefetchRow(const float* row) {
  const char* bytes = reinterpret_cast<const char*>(row);
  for (long long offset = 0; offset < layer1_stride * static_cast<long long>(sizeof(float)); offset += 64)
    __builtin_prefetch(bytes + offset, 1);
}

// Starts loading the output rows that the target is about to touch: its
// path nodes and its negative samples. The draws never depend on vector
// values, so they are taken here on a copy of the generator; the real draws
// follow later in the same order. The table slots of the draws after these
// (those of the next target, `gap` generator steps later, if it trains the
// same way) are loaded too, so that its samples are known without a wait.
// A wrong guess costs only a load.
static void PrefetchOutputs(const OutputSide& side, long long target, uint64_t rng, int gap) {
  if (hs) {
    const vocab_entry& entry = side.entries[target];
    for (int d = 0; d < entry.code_length; d++)
      PrefetchRow(side.hs_rows + static_cast<long long>(entry.path_nodes[d]) * layer1_stride);
  }
  if (negative <= 0) return;
  PrefetchRow(side.ns_rows + target * layer1_stride);
  for (int d = 1; d < negative + 1; d++) {
    StepRng(rng);
    long long sample = EntryAtSlot(*side.sampling_table, (rng >> 16) % static_cast<uint64_t>(table_size));
    if (sample == 0) {
      if (side.size <= 1) continue;
      sample = static_cast<long long>(rng % static_cast<uint64_t>(side.size - 1) + 1);
    }
    PrefetchRow(side.ns_rows + sample * layer1_stride);
  }
  for (int d = 0; d < gap; d++) StepRng(rng);
  for (int d = 1; d < negative + 1; d++) {
    StepRng(rng);
    __builtin_prefetch(SamplingBucketOf(*side.sampling_table, (rng >> 16) % static_cast<uint64_t>(table_size)));
  }
}

static void TrainOutputsFor(const OutputSide& side, long long target, const float* const* xs, int count,
                            int target_count, TargetScratch& scratch) {
  const float divisor = static_cast<float>(target_count);
  if (count == 1) {
    if (target_count == 1) TrainOutputs<false, true>(side, target, xs, count, divisor, scratch);
    else TrainOutputs<true, true>(side, target, xs, count, divisor, scratch);
  } else {
    if (target_count == 1) TrainOutputs<false, false>(side, target, xs, count, divisor, scratch);
    else TrainOutputs<true, false>(side, target, xs, count, divisor, scratch);
  }
}

void TrainCbowTarget(const OutputSide& side, long long target, const SentenceView& sentence, long long center,
                     long long window_shrink, int target_count, TargetScratch& scratch) {
  float* hidden = scratch.hidden_vector;
  // The next target's draws follow its window shrink.
  PrefetchOutputs(side, target, *scratch.rng_state, 1);
  int input_count = 0;
  ForEachContext(sentence, center, window_shrink, [&](long long p) {
    ForEachInput(sentence, p, [&](const float* row) {
      AccumulateShared(hidden, row, layer1_stride);
      input_count++;
    });
  });
  if (input_count == 0) return;
  const Vec4 divisor = Splat(static_cast<float>(input_count));
  const long long stride = layer1_stride;
  for (long long j = 0; j < stride; j += 4) StoreLocal(hidden + j, LoadLocal(hidden + j) / divisor);

  const float* xs[1] = {hidden};
  TrainOutputsFor(side, target, xs, 1, target_count, scratch);

  const float* change = InputChange(scratch, target_count);
  ForEachContext(sentence, center, window_shrink, [&](long long p) { ApplyInputUpdates(sentence, p, change); });
}

void TrainSkipGramTarget(const OutputSide& side, long long target, const SentenceView& sentence, long long center,
                         long long window_shrink, int target_count, TargetScratch& scratch) {
  ForEachContext(sentence, center, window_shrink, [&](long long p) {
    // The next context position's draws follow these at once.
    PrefetchOutputs(side, target, *scratch.rng_state, 0);
    memset(scratch.hidden_gradient, 0, static_cast<size_t>(layer1_stride) * sizeof(float));
    // The inputs of p act together; a local copy of each is read by every
    // node and sample of this position.
    const float* xs[MAX_POSITION_INPUTS];
    int count = 0;
    ForEachInput(sentence, p, [&](const float* row) {
      float* copy = scratch.inputs + count * layer1_stride;
      CopyShared(copy, row, layer1_stride);
      xs[count++] = copy;
    });
    TrainOutputsFor(side, target, xs, count, target_count, scratch);
    ApplyInputUpdates(sentence, p, InputChange(scratch, target_count));
  });
}

}  // namespace lumora
