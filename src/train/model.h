#pragma once

// The six weight matrices, the sigmoid table and the two sampling tables.
//
// Each matrix is row-major with rows of `stride` floats: the `size` values
// of the row, then zero padding up to a multiple of 4 so that every row
// starts on a 16-byte block (the training loop reads and writes whole
// blocks). The padding is never written out.

#include "base/large_array.h"
#include "base/settings.h"
#include "vocab/unigram_table.h"
#include "vocab/vocab_table.h"

namespace lumora {

constexpr int kSigmoidTableSize = 1000;
constexpr int kSigmoidBound = 6;
constexpr int kSigmoidIndexScale = kSigmoidTableSize / kSigmoidBound / 2;  // 83, not 83.33
constexpr int kMatrixBlockFloats = 4;

// Floats per row for a vector length.
inline long long RowStride(long long length) {
  return (length + kMatrixBlockFloats - 1) / kMatrixBlockFloats * kMatrixBlockFloats;
}

// Zero-filled, 2 MiB-aligned rows of a matrix.
using Matrix = LargeArray<float>;

struct Model {
  long long layer1_size = 0;
  long long layer1_stride = 0;
  // Word rows, then synset (or sense) rows. The input matrices always exist;
  // the hierarchical-softmax ones with hs only, the negative-sampling ones
  // with negative sampling only.
  Matrix syn0, syn1, syn1neg;
  Matrix syn0conc, syn1conc, syn1negconc;
  float expTable[kSigmoidTableSize + 1];  // the last slot is never read
  SamplingTable table;                     // words
  SamplingTable synsets_table;
};

// Fills expTable.
void InitExpTable(Model& model);

// Zero-filled matrix of `rows` rows of `stride` floats.
Matrix AllocateMatrix(long long rows, long long stride);

// Sizes the model, allocates the matrices the settings ask for, fills the
// input matrices from the generator seeded with 1, Huffman-codes both
// vocabularies (the paths and bits with hs only) and, with negative
// sampling, builds both sampling tables.
void InitNet(Model& model, const Settings& settings, Vocabulary& words, Vocabulary& synsets);

}  // namespace lumora
