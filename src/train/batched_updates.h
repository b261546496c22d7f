#pragma once

// Batched negative-sampling updates (-batch 1), beside the exact default of
// updates.h.
//
// The default trains one (input, output) pair after another, so an output
// row that several context positions share is read and written once per
// position, and that row traffic between cores is what limits threads.
// Here a block of inputs is trained against one set of output rows at once:
//
//  - skip-gram: each target draws ONE set of negatives, shared by all its
//    context positions; the positions' inputs (each position's rows summed,
//    as the default sums their scores) against the target's row and the
//    shared negatives are one small product each way;
//  - CBOW: kCbowBlockTargets consecutive targets of the same side (word or
//    synset/sense targets) share one set of negatives; their averaged
//    contexts against their own rows and the shared negatives, likewise.
//
// Every output row of a block is read once and written once; every score of
// a block sees the output and input rows as they were when the block began.
// docs/batched_updates.md says exactly what changes against the default.
// Hierarchical softmax is not batched: the option is refused with -hs 1.

#include <cstdint>

#include "base/aligned_buffer.h"
#include "train/updates.h"

namespace lumora {

// Inputs (rows of the product) per block: a skip-gram window wider than
// this is trained as several blocks, each against the same draws.
constexpr int kBatchInputs = 16;
// Consecutive CBOW targets that share one set of negatives (at most: a
// sentence's end ends a block). More per block write each context
// position's inputs and each shared row fewer times per target; they are
// the rows of one product, so at most kBatchInputs.
constexpr int kCbowBlockTargets = 12;
static_assert(kCbowBlockTargets <= kBatchInputs);
// The draws a CBOW block shares: negative x 12/5, rounded up (12 for 5),
// each counting negative / draws, so that a target's negatives weigh what
// the default's do while the block's rows are more (fewer and the targets'
// changes pile on too few rows; 10 kept word mode just below the default's
// quality: see docs/batched_updates.md).
constexpr int CbowSharedDraws(int negative) { return (negative * 12 + 4) / 5; }
// The draws a skip-gram target shares among its window's positions:
// negative x 7/5, rounded up (7 for 5), spread like CBOW's and each counting
// negative / draws. With exactly negative of them every position of the
// window pushes the same few rows, which cost synset mode about 0.01 of
// quality; more draws cost speed (docs/batched_updates.md).
constexpr int SkipGramSharedDraws(int negative) { return (negative * 7 + 4) / 5; }
// Positions a CBOW block's summed input changes can span (12 targets in a
// row with window 5 span 22); a block spread wider trains target by target.
constexpr int kMergedPositions = 32;

// A CBOW target waiting for its block to fill.
struct PendingTarget {
  long long target;
  long long center;
  long long window_shrink;
  int target_count;
};

// Per-worker buffers of the batched rule, sized once at the start; the
// training loop allocates nothing.
struct BatchedScratch {
  long long stride = 0;        // floats per matrix row
  long long local_stride = 0;  // floats per row of the local buffers: whole 8-float blocks, zero padded
  int max_outputs = 0;       // columns of a block: 1 + skip_gram_draws, or kCbowBlockTargets + cbow_draws
  int cbow_draws = 0;        // a CBOW block's shared draws: CbowSharedDraws(negative)
  float cbow_weight = 1;     // the count of each: negative / cbow_draws
  int skip_gram_draws = 0;   // a skip-gram target's: SkipGramSharedDraws(negative)
  float skip_gram_weight = 1;  // the count of each: negative / skip_gram_draws
  AlignedBuffer<long long> drawn;  // a CBOW block's or a skip-gram target's draws
  int own_column[kCbowBlockTargets] = {};  // a CBOW target's positive trained by it alone, else -1
  AlignedBuffer<float> x;    // kBatchInputs rows: the block's inputs
  AlignedBuffer<float> e;    // kBatchInputs rows: their gradients
  AlignedBuffer<float> o;    // max_outputs rows: local copies of the output rows
  AlignedBuffer<float> g;    // kBatchInputs x max_outputs: scores, then gradients
  AlignedBuffer<float> hits; // kBatchInputs x max_outputs: 0 = not trained, else times drawn
  AlignedBuffer<float> label;
  AlignedBuffer<float> merged;  // one row: a CBOW block's summed input change of one position
  AlignedBuffer<float> position_sums;  // and the sums of their inputs
  int position_inputs[kMergedPositions] = {};
  AlignedBuffer<long long> entries;  // the output entry of each column
  AlignedBuffer<float*> rows;        // and its shared row
  long long positions[kBatchInputs] = {};
  float divisor[kBatchInputs] = {};
  int input_count[kBatchInputs] = {};  // CBOW: inputs in each target's window
  PendingTarget pending[2][kCbowBlockTargets] = {};
  int pending_count[2] = {0, 0};
  uint64_t* rng_state = nullptr;
};

BatchedScratch MakeBatchedScratch(const TrainingStep& step, uint64_t* rng_state);

// The batched form of TrainPosition: the same targets, window shrinks and
// divisors. CBOW targets may wait in `scratch` for their block; call
// FinishSentenceBatched before the sentence's buffers change.
void TrainPositionBatched(const TrainingStep& step, const SentenceView& sentence, long long center,
                          BatchedScratch& scratch);

// Trains the CBOW targets still waiting (a sentence's end ends their block).
void FinishSentenceBatched(const TrainingStep& step, const SentenceView& sentence, BatchedScratch& scratch);

}  // namespace lumora
