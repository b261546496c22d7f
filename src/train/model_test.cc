#include "train/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/settings.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

TEST(SigmoidTable, SlotsCoverMinusSixToSix) {
  Model model;
  InitExpTable(model);
  const float* expTable = model.expTable;
  EXPECT_FLOAT_EQ(expTable[500], 0.5f);
  EXPECT_NEAR(expTable[0], 0.00247, 1e-5);
  EXPECT_NEAR(expTable[999], 0.99750, 1e-5);
  for (int i = 1; i < kSigmoidTableSize; i++) ASSERT_GT(expTable[i], expTable[i - 1]) << i;
  // The reader's scale is 1000 / 6 / 2 in integers, so f = 6 reads slot 996.
  EXPECT_EQ(kSigmoidIndexScale, 83);
  EXPECT_EQ(static_cast<int>((6.0f + kSigmoidBound) * kSigmoidIndexScale), 996);
}

// Vocabularies of `word_count` and `synset_count` entries, sorted, and a
// model built from them.
struct Built {
  Settings settings;
  Vocabulary words;
  Vocabulary synsets;
  Model model;
};

void MakeVocabularies(Built& b, int word_count, int synset_count) {
  b.words = Vocabulary();
  b.synsets = Vocabulary();
  // The entries are read after each insertion, which may move them.
  for (int i = 0; i < word_count; i++) {
    const int index = AddWordToVocab(b.words, ("w" + std::to_string(i)).c_str());
    b.words.entries[index].count = word_count - i;
  }
  for (int i = 0; i < synset_count; i++) {
    const int index = AddWordToVocab(b.synsets, ("s" + std::to_string(i)).c_str());
    b.synsets.entries[index].count = synset_count - i;
  }
  SortVocab(b.words, 0);
  SortSynVocab(b.synsets, 0);
}

void Build(Built& b) {
  b.model = Model();
  InitNet(b.model, b.settings, b.words, b.synsets);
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
    Built b;
    MakeVocabularies(b, 7, 3);
    b.settings.layer1_size = c.size;
    b.settings.hs = c.hs_setting;
    b.settings.negative = c.negative_setting;
    Build(b);
    const Model& model = b.model;
    const long long layer1_size = model.layer1_size;
    const long long layer1_stride = model.layer1_stride;
    SCOPED_TRACE("size " + std::to_string(c.size));
    ASSERT_EQ(layer1_size, c.size);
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
    check_random(model.syn0.data(), b.words.size);
    check_random(model.syn0conc.data(), b.synsets.size);  // continues the sequence of syn0
    auto check_zero = [&](const float* matrix, bool wanted, long long rows) {
      if (!wanted) {
        EXPECT_EQ(matrix, nullptr);
        return;
      }
      ASSERT_NE(matrix, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(matrix) % 128, 0u);
      for (long long i = 0; i < rows * layer1_stride; i++) ASSERT_EQ(matrix[i], 0.0f);
    };
    check_zero(model.syn1.data(), c.hs_setting != 0, b.words.size);
    check_zero(model.syn1neg.data(), c.negative_setting > 0, b.words.size);
    check_zero(model.syn1conc.data(), c.hs_setting != 0, b.synsets.size);
    check_zero(model.syn1negconc.data(), c.negative_setting > 0, b.synsets.size);
    // Code lengths are set whatever hs is, the paths and bits that only
    // hierarchical softmax reads exist with it only; sampling tables only
    // with negative sampling.
    for (const Vocabulary* v : {&b.words, &b.synsets}) {
      EXPECT_GT(v->entries[0].code_length, 0);
      EXPECT_EQ(v->entries[0].path_nodes != nullptr, c.hs_setting != 0);
      EXPECT_EQ(v->entries[0].code_bits != nullptr, c.hs_setting != 0);
    }
    EXPECT_EQ(model.table.runs != nullptr, c.negative_setting > 0);
    EXPECT_EQ(model.synsets_table.runs != nullptr, c.negative_setting > 0);
  }
}

TEST(InitNet, FirstValueAndDependenceOnWordCount) {
  Built b;
  b.settings.negative = 0;
  MakeVocabularies(b, 3, 2);
  Build(b);
  EXPECT_NEAR(b.model.syn0[0], 0.0040027, 1e-7);
  const float synset_first_small = b.model.syn0conc[0];
  MakeVocabularies(b, 4, 2);
  Build(b);
  EXPECT_NE(b.model.syn0conc[0], synset_first_small);
  // An empty synset vocabulary leaves the word rows as they were.
  MakeVocabularies(b, 4, 0);
  Build(b);
  const float word_last = b.model.syn0[3 * b.model.layer1_stride + 99];
  MakeVocabularies(b, 4, 5);
  Build(b);
  EXPECT_EQ(b.model.syn0[3 * b.model.layer1_stride + 99], word_last);
}

}  // namespace

}  // namespace lumora
