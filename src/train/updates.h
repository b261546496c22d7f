#pragma once

#include <cstdint>

#include "vocab/tokens.h"
#include "vocab/unigram_table.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Most annotations one token can yield: each step of the walk over a token
// advances at least SYNSET_ID_LENGTH bytes.
constexpr int MAX_TOKEN_ANNOTATIONS = TOKEN_MAX_LENGTH / SYNSET_ID_LENGTH + 1;
// Input vectors of one context position: its word and its annotations.
constexpr int MAX_POSITION_INPUTS = MAX_TOKEN_ANNOTATIONS + 1;

// Where a target's outputs live: its vocabulary's codes, hierarchical-softmax
// rows, negative-sampling rows and sampling table.
struct OutputSide {
  const vocab_entry* entries;
  float* hs_rows;
  float* ns_rows;
  const SamplingTable* sampling_table;
  long long size;
};
OutputSide WordOutputSide();
OutputSide SynsetOutputSide();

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
};

// Per-worker state a target needs besides the sentence.
struct TargetScratch {
  float* hidden_vector;   // layer1_stride floats
  float* hidden_gradient; // layer1_stride floats
  float* scaled_gradient; // layer1_stride floats: hidden_gradient / target_count
  float* inputs;          // MAX_POSITION_INPUTS rows of layer1_stride floats
  uint64_t* rng_state;
};

// Trains `target` (an entry of `side`'s vocabulary) at `center` with the
// bag-of-words objective, every change divided by target_count. The two
// hidden buffers must be zero on entry.
void TrainCbowTarget(const OutputSide& side, long long target, const SentenceView& sentence, long long center,
                     long long window_shrink, int target_count, TargetScratch& scratch);

// The same with the skip-gram objective.
void TrainSkipGramTarget(const OutputSide& side, long long target, const SentenceView& sentence, long long center,
                         long long window_shrink, int target_count, TargetScratch& scratch);

}  // namespace lumora
