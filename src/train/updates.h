#pragma once

#include <cstdint>

#include "base/settings.h"
#include "train/matrix_access.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/rng.h"
#include "vocab/tokens.h"
#include "vocab/unigram_table.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Most annotations one token can yield: each step of the walk over a token
// advances at least kSynsetIdLength bytes.
constexpr int kMaxTokenAnnotations = kTokenMaxLength / kSynsetIdLength + 1;
// Input vectors of one context position: its word and its annotations.
constexpr int kMaxPositionInputs = kMaxTokenAnnotations + 1;

// Where a target's outputs live: its vocabulary's codes, hierarchical-softmax
// rows, negative-sampling rows and sampling table.
struct OutputSide {
  const vocab_entry* entries;
  float* hs_rows;
  float* ns_rows;
  const SamplingTable* sampling_table;
  long long size;
};
OutputSide WordOutputSide(const Model& model, const Vocabulary& words);
OutputSide SynsetOutputSide(const Model& model, const Vocabulary& synsets);

// What the training step reads on every target, copied from the settings
// and the model once per worker, so that the loop finds it in one place.
struct TrainingStep {
  long long stride = 0;  // floats per matrix row
  int hs = 0;
  int negative = 0;
  int window = 1;
  int cbow = 0;
  int synset_input_usage = 0;
  int synset_target_usage = 0;
  int update = 0;
  int batch = 0;
  float* syn0 = nullptr;
  float* syn0conc = nullptr;
  const vocab_entry* words = nullptr;  // for the annotated counts
  const float* exp_table = nullptr;
  const Progress* progress = nullptr;  // the learning rate
  OutputSide word_side{};
  OutputSide synset_side{};
};
TrainingStep MakeTrainingStep(const Settings& settings, const Model& model, const Vocabulary& words,
                              const Vocabulary& synsets, const Progress& progress);

// One sentence as training sees it, with the annotations of every position
// already looked up in the synset vocabulary (it does not change during
// training, so once per sentence gives the same result as once per use).
struct SentenceView {
  const long long* words;         // word index per position
  const unsigned char* annotated; // 1 when the position's token is annotated
  const int* found_start;         // first entry in `found` per position
  const unsigned char* found_count;
  const int* found;               // found synsets (or senses), annotation order
  long long size;
  const int* target_count;        // per position: countSyn of its token (for an empty sentence, of its ending)
};

// The input and update rules of a context position, shared by the default
// training step and the batched one.
// Calls visit(row) for every input vector of context position p, in order:
// the found annotations alone for a word that has annotated occurrences under
// synset_input_usage 2 or more, otherwise the word and, unless
// synset_input_usage is 0, its found annotations.
template <typename Visit>
inline void ForEachInput(const TrainingStep& step, const SentenceView& sentence, long long p, Visit visit) {
  const long long stride = step.stride;
  long long w = sentence.words[p];
  const int* found = sentence.found + sentence.found_start[p];
  int found_count = sentence.found_count[p];
  bool annotations_only = step.synset_input_usage >= 2 && step.words[w].annotated_count != 0;
  if (!annotations_only) visit(step.syn0 + w * stride);
  if (step.synset_input_usage != 0)
    for (int i = 0; i < found_count; i++) visit(step.syn0conc + found[i] * stride);
}

// Adds the scaled gradient to the word vector of p (when the update rule lets
// it move) and to every found annotation of p, whatever the input rule.
inline void ApplyInputUpdates(const TrainingStep& step, const SentenceView& sentence, long long p,
                              const float* delta) {
  const long long stride = step.stride;
  long long w = sentence.words[p];
  if (sentence.annotated[p] || step.update != 0 || step.words[w].annotated_count == 0)
    AddToShared(step.syn0 + w * stride, delta, stride);
  const int* found = sentence.found + sentence.found_start[p];
  for (int i = 0; i < sentence.found_count[p]; i++) AddToShared(step.syn0conc + found[i] * stride, delta, stride);
}

// Per-worker state a target needs besides the sentence.
struct TargetScratch {
  float* hidden_vector;   // stride floats
  float* hidden_gradient; // stride floats
  float* scaled_gradient; // stride floats: hidden_gradient / target_count
  float* inputs;          // kMaxPositionInputs rows of stride floats
  long long* drawn;       // negative + 1 values: the target's negative samples, -1 for a spent draw
  uint64_t* rng_state;
};

// A draw whose table slot held entry 0 takes another entry from `rng` (as
// it stands), or -1 when the draw is spent (a single entry leaves nothing
// else to draw).
inline long long RemainderDraw(const OutputSide& side, uint64_t rng) {
  if (side.size <= 1) return -1;
  return static_cast<long long>(rng % static_cast<uint64_t>(side.size - 1) + 1);
}

// The entry a negative draw from `rng` (stepped first) picks from the side's
// sampling table, or -1 when the draw is spent.
inline long long DrawNegative(const OutputSide& side, uint64_t& rng) {
  StepRng(rng);
  long long sample = EntryAtSlot(*side.sampling_table, (rng >> 16) % static_cast<uint64_t>(kTableSize));
  return sample != 0 ? sample : RemainderDraw(side, rng);
}

// Trains `target` (an entry of `side`'s vocabulary) at `center` with the
// bag-of-words objective, every change divided by target_count. The two
// hidden buffers must be zero on entry.
void TrainCbowTarget(const TrainingStep& step, const OutputSide& side, long long target, const SentenceView& sentence, long long center,
                     long long window_shrink, int target_count, TargetScratch& scratch);

// The same with the skip-gram objective.
void TrainSkipGramTarget(const TrainingStep& step, const OutputSide& side, long long target, const SentenceView& sentence, long long center,
                         long long window_shrink, int target_count, TargetScratch& scratch);

// Trains one position of the sentence: its word as a target (unless
// synset_target_usage is 2 or more), then each synset (or sense) found for an
// annotated center, each with a window shrink of its own.
void TrainPosition(const TrainingStep& step, const SentenceView& sentence, long long center, TargetScratch& scratch);

}  // namespace lumora
