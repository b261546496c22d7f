#include "train/model.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "base/large_array.h"
#include "cli/settings.h"
#include "train/rng.h"
#include "vocab/huffman.h"
#include "vocab/vocab_table.h"

namespace lumora {

long long layer1_stride;
float* syn0;
float* syn1;
float* syn1neg;
float* syn0conc;
float* syn1conc;
float* syn1negconc;
float* expTable;


void InitExpTable() {
  expTable = static_cast<float*>(CheckAllocation(malloc((SIGMOID_TABLE_SIZE + 1) * sizeof(float)),
                                                 (SIGMOID_TABLE_SIZE + 1) * sizeof(float)));
  // The last slot is never read; it gets the value at the bound.
  for (int i = 0; i <= SIGMOID_TABLE_SIZE; i++) {
    float x = (static_cast<float>(i) / SIGMOID_TABLE_SIZE * 2 - 1) * SIGMOID_BOUND;
    float e = static_cast<float>(exp(static_cast<double>(x)));
    expTable[i] = e / (e + 1);
  }
}

float* AllocateMatrix(long long rows) {
  return static_cast<float*>(
      AllocateLargeArray(static_cast<size_t>(rows) * static_cast<size_t>(layer1_stride) * sizeof(float)));
}

static void FillRandom(float* matrix, long long rows, uint64_t* state) {
  for (long long r = 0; r < rows; r++) {
    float* row = matrix + r * layer1_stride;
    for (long long j = 0; j < layer1_size; j++) {
      StepRng(*state);
      row[j] = static_cast<float>(
          (static_cast<float>(*state & 0xFFFF) / 65536.0f - 0.5) / static_cast<double>(layer1_size));
    }
  }
}

void InitNet() {
  layer1_stride = RowStride(layer1_size);
  uint64_t state = 1;
  syn0 = AllocateMatrix(vocab_size);
  FillRandom(syn0, vocab_size, &state);
  if (hs) syn1 = AllocateMatrix(vocab_size);
  if (negative > 0) syn1neg = AllocateMatrix(vocab_size);
  syn0conc = AllocateMatrix(synsets_vocab_size);
  FillRandom(syn0conc, synsets_vocab_size, &state);
  if (hs) syn1conc = AllocateMatrix(synsets_vocab_size);
  if (negative > 0) syn1negconc = AllocateMatrix(synsets_vocab_size);
  CreateBinaryTree();
  CreateBinaryTreeSyn();
}

}  // namespace lumora
