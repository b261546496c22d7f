#include "train/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "cli/settings.h"
#include "cli/test_support.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

TEST(SigmoidTable, SlotsCoverMinusSixToSix) {
  InitExpTable();
  EXPECT_FLOAT_EQ(expTable[500], 0.5f);
  EXPECT_NEAR(expTable[0], 0.00247, 1e-5);
  EXPECT_NEAR(expTable[999], 0.99750, 1e-5);
  for (int i = 1; i < SIGMOID_TABLE_SIZE; i++) ASSERT_GT(expTable[i], expTable[i - 1]) << i;
  // The reader's scale is 1000 / 6 / 2 in integers, so f = 6 reads slot 996.
  EXPECT_EQ(SIGMOID_INDEX_SCALE, 83);
  EXPECT_EQ(static_cast<int>((6.0f + SIGMOID_BOUND) * SIGMOID_INDEX_SCALE), 996);
}

// Vocabularies of `words` and `synsets` entries, sorted so that their coding
// fields exist, with the given settings.
void MakeVocabularies(int words, int synsets) {
  testing_support::ResetState();
  min_count = 0;
  for (int i = 0; i < words; i++) vocab[AddWordToVocab(("w" + std::to_string(i)).c_str())].count = words - i;
  for (int i = 0; i < synsets; i++)
    synsets_vocab[AddWordToSynVocab(("s" + std::to_string(i)).c_str())].count = synsets - i;
  SortVocab();
  SortSynVocab();
}

// The initial values as the generator seeded with 1 gives them, element by
// element, rows of `size` values, continuing across matrices.
struct Reference {
  uint64_t state = 1;
  float Next(long long size) {
    state = state * 25214903917ull + 11;
    return static_cast<float>((static_cast<float>(state & 0xFFFF) / 65536.0f - 0.5) / static_cast<double>(size));
  }
};

TEST(InitNet, RandomRowsThenZeroPaddingAndZeroOutputs) {
  struct Case {
    long long size;
    int hs_setting, negative_setting;
  } cases[] = {{100, 0, 5}, {5, 1, 0}, {6, 1, 3}, {4, 0, 0}};
  for (const Case& c : cases) {
    MakeVocabularies(7, 3);
    layer1_size = c.size;
    hs = c.hs_setting;
    negative = c.negative_setting;
    syn0 = syn1 = syn1neg = syn0conc = syn1conc = syn1negconc = nullptr;
    InitNet();
    SCOPED_TRACE("size " + std::to_string(c.size));
    ASSERT_EQ(layer1_stride % 4, 0);
    ASSERT_GE(layer1_stride, layer1_size);
    Reference reference;
    auto check_random = [&](const float* matrix, long long rows) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(matrix) % 128, 0u);
      for (long long r = 0; r < rows; r++) {
        for (long long j = 0; j < layer1_size; j++) ASSERT_EQ(matrix[r * layer1_stride + j], reference.Next(c.size));
        for (long long j = layer1_size; j < layer1_stride; j++) ASSERT_EQ(matrix[r * layer1_stride + j], 0.0f);
      }
    };
    check_random(syn0, vocab_size);
    check_random(syn0conc, synsets_vocab_size);  // continues the sequence of syn0
    auto check_zero = [&](const float* matrix, bool wanted, long long rows) {
      if (!wanted) {
        EXPECT_EQ(matrix, nullptr);
        return;
      }
      ASSERT_NE(matrix, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(matrix) % 128, 0u);
      for (long long i = 0; i < rows * layer1_stride; i++) ASSERT_EQ(matrix[i], 0.0f);
    };
    check_zero(syn1, c.hs_setting != 0, vocab_size);
    check_zero(syn1neg, c.negative_setting > 0, vocab_size);
    check_zero(syn1conc, c.hs_setting != 0, synsets_vocab_size);
    check_zero(syn1negconc, c.negative_setting > 0, synsets_vocab_size);
    // Huffman codes are built whatever hs is.
    EXPECT_GT(vocab[0].code_length, 0);
    EXPECT_GT(synsets_vocab[0].code_length, 0);
  }
}

TEST(InitNet, FirstValueAndDependenceOnWordCount) {
  MakeVocabularies(3, 2);
  layer1_size = 100;
  InitNet();
  EXPECT_NEAR(syn0[0], 0.0040027, 1e-7);
  const float synset_first_small = syn0conc[0];
  MakeVocabularies(4, 2);
  InitNet();
  EXPECT_NE(syn0conc[0], synset_first_small);
  // An empty synset vocabulary leaves the word rows as they were.
  MakeVocabularies(4, 0);
  const float word_last = [] {
    InitNet();
    return syn0[3 * layer1_stride + 99];
  }();
  MakeVocabularies(4, 5);
  InitNet();
  EXPECT_EQ(syn0[3 * layer1_stride + 99], word_last);
}

}  // namespace

}  // namespace lumora
