/*
 * Builds the state that training starts from: the sigmoid table, the matrices and the random input
 * rows. InitNet passes one generator state through both FillRandom calls, words first, so the
 * synset rows' values depend on the word count. It does not fill the sigmoid table; InitExpTable
 * is a separate call.
 */
#include "train/model.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "train/rng.h"
#include "vocab/huffman.h"
#include "vocab/vocab_table.h"

namespace lumora {

void InitExpTable(Model& model) {
  for (int i = 0; i <= kSigmoidTableSize; i++) {
    // Maps slot 0 to -6 and slot 1000 to 6; slot 750 gives x = 3 and a stored value of about
    // 0.953.
    float x = (static_cast<float>(i) / kSigmoidTableSize * 2 - 1) * kSigmoidBound;
    float e = static_cast<float>(exp(static_cast<double>(x)));
    model.expTable[i] = e / (e + 1);
  }
}

Matrix AllocateMatrix(long long rows, long long stride) {
  return Matrix(static_cast<size_t>(rows) * static_cast<size_t>(stride));
}

static void FillRandom(const Model& model, const Matrix& matrix, long long rows, uint64_t* state) {
  for (long long r = 0; r < rows; r++) {
    // Rows step by the stride but draw only layer1_size values, so padding stays zero and uses up
    // no draws.
    float* row = matrix.data() + r * model.layer1_stride;
    for (long long j = 0; j < model.layer1_size; j++) {
      StepRng(*state);
      // Values lie in [-0.5, 0.5) / layer1_size. From state 1 the first low 16 bits are 59000,
      // which gives 0.0040027 at size 100.
      row[j] = static_cast<float>(
          (static_cast<float>(*state & 0xFFFF) / 65536.0f - 0.5) / static_cast<double>(model.layer1_size));
    }
  }
}

void InitNet(Model& model, const Settings& settings, Vocabulary& words, Vocabulary& synsets) {
  model.layer1_size = settings.layer1_size;
  model.layer1_stride = RowStride(settings.layer1_size);
  const long long stride = model.layer1_stride;
  uint64_t state = 1;
  model.syn0 = AllocateMatrix(words.size, stride);
  FillRandom(model, model.syn0, words.size, &state);
  if (settings.hs) model.syn1 = AllocateMatrix(words.size, stride);
  if (settings.negative > 0) model.syn1neg = AllocateMatrix(words.size, stride);
  model.syn0conc = AllocateMatrix(synsets.size, stride);
  FillRandom(model, model.syn0conc, synsets.size, &state);
  if (settings.hs) model.syn1conc = AllocateMatrix(synsets.size, stride);
  if (settings.negative > 0) model.syn1negconc = AllocateMatrix(synsets.size, stride);
  CreateBinaryTree(words, settings.hs);
  CreateBinaryTree(synsets, settings.hs);
  if (settings.negative > 0) {
    InitUnigramTable(model.table, words);
    InitUnigramTable(model.synsets_table, synsets);
  }
}

}  // namespace lumora
