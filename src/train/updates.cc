#include "train/updates.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "train/matrix_access.h"
#include "train/model.h"
#include "train/rng.h"

namespace lumora {


OutputSide WordOutputSide(const Model& model, const Vocabulary& words) {
  return {words.entries, model.syn1.data(), model.syn1neg.data(), &model.table, words.size};
}
OutputSide SynsetOutputSide(const Model& model, const Vocabulary& synsets) {
  return {synsets.entries, model.syn1conc.data(), model.syn1negconc.data(), &model.synsets_table, synsets.size};
}

TrainingStep MakeTrainingStep(const Settings& settings, const Model& model, const Vocabulary& words,
                              const Vocabulary& synsets, const Progress& progress) {
  TrainingStep step;
  step.stride = model.layer1_stride;
  step.hs = settings.hs;
  step.negative = settings.negative;
  step.window = settings.window;
  step.cbow = settings.cbow;
  step.synset_input_usage = settings.synset_input_usage;
  step.synset_target_usage = settings.synset_target_usage;
  step.update = settings.update;
  step.batch = settings.batch;
  step.syn0 = model.syn0.data();
  step.syn0conc = model.syn0conc.data();
  step.words = words.entries;
  step.exp_table = model.expTable;
  step.progress = &progress;
  step.word_side = WordOutputSide(model, words);
  step.synset_side = SynsetOutputSide(model, synsets);
  return step;
}

static inline float SigmoidAt(const TrainingStep& step, float f) {
  return step.exp_table[static_cast<int>((f + kSigmoidBound) * kSigmoidIndexScale)];
}

// The change every input vector of the target receives: hidden_gradient
// divided by target_count (the gradient itself when that is 1, exactly).
static inline const float* InputChange(const TrainingStep& step, const TargetScratch& scratch, int target_count) {
  if (target_count == 1) return scratch.hidden_gradient;
  const long long stride = step.stride;
  const Vec4 n = Splat(static_cast<float>(target_count));
  for (long long j = 0; j < stride; j += 4)
    StoreLocal(scratch.scaled_gradient + j, LoadLocal(scratch.hidden_gradient + j) / n);
  return scratch.scaled_gradient;
}

// Visits the context positions of a target in window order.
template <typename Visit>
static inline void ForEachContext(const TrainingStep& step, const SentenceView& sentence, long long center,
                                  long long window_shrink, Visit visit) {
  // Positions p = center - window + a for a from window_shrink to
  // 2 * window - window_shrink, a = window excluded, within the sentence:
  // the range is clipped to the sentence first, so a very wide window costs
  // no more than the sentence it spans.
  const long long reach = static_cast<long long>(step.window) - window_shrink;
  const long long first = std::max(center - reach, 0LL);
  const long long last = std::min(center + reach, sentence.size - 1);
  for (long long p = first; p <= last; p++)
    if (p != center) visit(p);
}

// Scores the target's outputs against the inputs xs (their scores summed) and
// applies rule by rule: hierarchical softmax first, then negative sampling.
template <bool kDivide, bool kSingle>
static void TrainOutputs(const TrainingStep& step, const OutputSide& side, long long target, const float* const* xs,
                         int count, float divisor, TargetScratch& scratch) {
  const long long stride = step.stride;
  const float alpha = step.progress->Alpha();
  if (step.hs) {
    const vocab_entry& entry = side.entries[target];
    for (int d = 0; d < entry.code_length; d++) {
      float* row = side.hs_rows + static_cast<long long>(entry.path_nodes[d]) * stride;
      float f = 0;
      if constexpr (kSingle) f = DotShared(xs[0], row, stride);
      else
        for (int i = 0; i < count; i++) f += DotShared(xs[i], row, stride);
      // Also passes over a NaN score, which has no slot in the table.
      if (!(f > -kSigmoidBound && f < kSigmoidBound)) continue;
      float g = (static_cast<float>(1 - entry.code_bits[d]) - SigmoidAt(step, f)) * alpha;
      UpdateOutputRow<kDivide, kSingle>(row, xs, count, g, divisor, scratch.hidden_gradient, stride);
    }
  }
  if (step.negative > 0) {
    uint64_t& rng = *scratch.rng_state;
    for (int d = 0; d < step.negative + 1; d++) {
      long long sample;
      float label;
      if (d == 0) {
        sample = target;
        label = 1;
      } else {
        // Drawn by PrefetchOutputs from the same generator state.
        StepRng(rng);
        sample = scratch.drawn[d];
        if (sample < 0 || sample == target) continue;
        label = 0;
      }
      float* row = side.ns_rows + sample * stride;
      float f = 0;
      if constexpr (kSingle) f = DotShared(xs[0], row, stride);
      else
        for (int i = 0; i < count; i++) f += DotShared(xs[i], row, stride);
      float g;
      if (f > kSigmoidBound) g = (label - 1) * alpha;
      else if (f >= -kSigmoidBound) g = (label - SigmoidAt(step, f)) * alpha;
      else g = label * alpha;  // also a NaN score
      UpdateOutputRow<kDivide, kSingle>(row, xs, count, g, divisor, scratch.hidden_gradient, stride);
    }
  }
}

static inline void PrefetchRow(long long stride, const float* row) {
  const char* bytes = reinterpret_cast<const char*>(row);
  for (long long offset = 0; offset < stride * static_cast<long long>(sizeof(float)); offset += 64)
    __builtin_prefetch(bytes + offset, 1);
}

// Starts loading the output rows that the target is about to touch: its
// path nodes and its negative samples. The draws never depend on vector
// values, so they are taken here on a copy of the generator and kept in
// `drawn`; the update takes the same generator steps and uses them. The
// table slots of the draws after these (those of the next target, `gap`
// generator steps later, if it trains the same way) are loaded too, so that
// its samples are known without a wait.
// A wrong guess costs only a load.
static void PrefetchOutputs(const TrainingStep& step, const OutputSide& side, long long target, uint64_t rng,
                            int gap, long long* drawn) {
  const long long stride = step.stride;
  if (step.hs) {
    const vocab_entry& entry = side.entries[target];
    for (int d = 0; d < entry.code_length; d++)
      PrefetchRow(stride, side.hs_rows + static_cast<long long>(entry.path_nodes[d]) * stride);
  }
  if (step.negative <= 0) return;
  PrefetchRow(stride, side.ns_rows + target * stride);
  for (int d = 1; d < step.negative + 1; d++) {
    long long sample = DrawNegative(side, rng);
    drawn[d] = sample;  // for the update, which takes the same steps
    if (sample >= 0) PrefetchRow(stride, side.ns_rows + sample * stride);
  }
  for (int d = 0; d < gap; d++) StepRng(rng);
  for (int d = 1; d < step.negative + 1; d++) {
    StepRng(rng);
    __builtin_prefetch(SamplingBucketOf(*side.sampling_table, (rng >> 16) % static_cast<uint64_t>(kTableSize)));
  }
}

static void TrainOutputsFor(const TrainingStep& step, const OutputSide& side, long long target,
                            const float* const* xs, int count, int target_count, TargetScratch& scratch) {
  const float divisor = static_cast<float>(target_count);
  if (count == 1) {
    if (target_count == 1) TrainOutputs<false, true>(step, side, target, xs, count, divisor, scratch);
    else TrainOutputs<true, true>(step, side, target, xs, count, divisor, scratch);
  } else {
    if (target_count == 1) TrainOutputs<false, false>(step, side, target, xs, count, divisor, scratch);
    else TrainOutputs<true, false>(step, side, target, xs, count, divisor, scratch);
  }
}

void TrainCbowTarget(const TrainingStep& step, const OutputSide& side, long long target,
                     const SentenceView& sentence, long long center, long long window_shrink, int target_count,
                     TargetScratch& scratch) {
  const long long stride = step.stride;
  float* hidden = scratch.hidden_vector;
  // The next target's draws follow its window shrink.
  PrefetchOutputs(step, side, target, *scratch.rng_state, 1, scratch.drawn);
  int input_count = 0;
  ForEachContext(step, sentence, center, window_shrink, [&](long long p) {
    ForEachInput(step, sentence, p, [&](const float* row) {
      AccumulateShared(hidden, row, stride);
      input_count++;
    });
  });
  if (input_count == 0) return;
  const Vec4 divisor = Splat(static_cast<float>(input_count));
  for (long long j = 0; j < stride; j += 4) StoreLocal(hidden + j, LoadLocal(hidden + j) / divisor);

  const float* xs[1] = {hidden};
  TrainOutputsFor(step, side, target, xs, 1, target_count, scratch);

  const float* change = InputChange(step, scratch, target_count);
  ForEachContext(step, sentence, center, window_shrink,
                 [&](long long p) { ApplyInputUpdates(step, sentence, p, change); });
}

void TrainSkipGramTarget(const TrainingStep& step, const OutputSide& side, long long target,
                         const SentenceView& sentence, long long center, long long window_shrink, int target_count,
                         TargetScratch& scratch) {
  const long long stride = step.stride;
  ForEachContext(step, sentence, center, window_shrink, [&](long long p) {
    // The next context position's draws follow these at once.
    PrefetchOutputs(step, side, target, *scratch.rng_state, 0, scratch.drawn);
    memset(scratch.hidden_gradient, 0, static_cast<size_t>(stride) * sizeof(float));
    // The inputs of p act together; a local copy of each is read by every
    // node and sample of this position.
    const float* xs[kMaxPositionInputs];
    int count = 0;
    ForEachInput(step, sentence, p, [&](const float* row) {
      float* copy = scratch.inputs + count * stride;
      CopyShared(copy, row, stride);
      xs[count++] = copy;
    });
    TrainOutputsFor(step, side, target, xs, count, target_count, scratch);
    ApplyInputUpdates(step, sentence, p, InputChange(step, scratch, target_count));
  });
}

// Starts loading the rows the next position will need first: the word that
// enters its window and its own output row (a position later they are hot).
static void PrefetchNextPosition(const TrainingStep& step, const SentenceView& sentence, long long center) {
  long long next = center + 1;
  if (next >= sentence.size) return;
  long long entering = next + step.window;
  const long long stride = step.stride;
  if (entering < sentence.size) PrefetchRow(stride, step.syn0 + sentence.words[entering] * stride);
  if (step.negative > 0) PrefetchRow(stride, step.word_side.ns_rows + sentence.words[next] * stride);
}

static void ClearHidden(const TrainingStep& step, TargetScratch& scratch) {
  memset(scratch.hidden_vector, 0, static_cast<size_t>(step.stride) * sizeof(float));
  memset(scratch.hidden_gradient, 0, static_cast<size_t>(step.stride) * sizeof(float));
}

void TrainPosition(const TrainingStep& step, const SentenceView& sentence, long long center, TargetScratch& scratch) {
  PrefetchNextPosition(step, sentence, center);
  int target_count = sentence.target_count[center];
  if (target_count == 0) return;
  auto train = step.cbow ? TrainCbowTarget : TrainSkipGramTarget;
  uint64_t& rng = *scratch.rng_state;
  ClearHidden(step, scratch);
  StepRng(rng);
  long long window_shrink = static_cast<long long>(rng % static_cast<uint64_t>(step.window));
  if (step.synset_target_usage <= 1)
    train(step, step.word_side, sentence.words[center], sentence, center, window_shrink, target_count, scratch);
  if (step.synset_target_usage == 0 || !sentence.annotated[center]) return;
  const int* targets = sentence.found + sentence.found_start[center];
  for (int i = 0; i < sentence.found_count[center]; i++) {
    ClearHidden(step, scratch);
    StepRng(rng);
    window_shrink = static_cast<long long>(rng % static_cast<uint64_t>(step.window));
    train(step, step.synset_side, targets[i], sentence, center, window_shrink, target_count, scratch);
  }
}

}  // namespace lumora
