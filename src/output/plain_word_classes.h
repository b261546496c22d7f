/*
 * Clusters the words by direction in ten rounds of k-means over the rows of syn0. Each round
 * rebuilds the centroids from zero out of the current classes, scales them to unit length, then
 * moves every word to the centroid with the highest dot product. word_class alone carries state
 * from one round to the next.
 */
#pragma once
// The word classes computed with plain loops, one dot product at a time:
// the definition that the blocked clustering of the output writer is checked
// against (tests) and timed against (benchmarks).

#include <cmath>
#include <vector>

#include "train/model.h"

namespace lumora {

inline std::vector<int> PlainWordClasses(const Model& model, long long vocab_size, int class_count) {
  const long long size = model.layer1_size;
  const long long layer1_stride = model.layer1_stride;
  const float* syn0 = model.syn0.data();
  std::vector<int> word_class(vocab_size), members(class_count);
  std::vector<float> centroid(static_cast<size_t>(class_count) * size);
  for (long long w = 0; w < vocab_size; w++) word_class[w] = static_cast<int>(w % class_count);
  for (int round = 0; round < 10; round++) {
    for (float& value : centroid) value = 0;
    // Counting starts at 1, so a class of three words divides its sum by 4 and an empty one by 1.
    // Normalising cancels the factor except for rounding.
    for (int& count : members) count = 1;
    for (long long w = 0; w < vocab_size; w++) {
      float* sum = &centroid[size * word_class[w]];
      for (long long j = 0; j < size; j++) sum[j] += syn0[w * layer1_stride + j];
      members[word_class[w]]++;
    }
    for (int c = 0; c < class_count; c++) {
      float* center = &centroid[size * c];
      float squares = 0;
      for (long long j = 0; j < size; j++) {
        center[j] /= static_cast<float>(members[c]);
        squares += center[j] * center[j];
      }
      float norm = sqrtf(squares);
      // An empty class has norm 0, so 0/0 fills its centroid with NaN; its scores then fail every
      // comparison and it stays empty.
      for (long long j = 0; j < size; j++) center[j] /= norm;
    }
    for (long long w = 0; w < vocab_size; w++) {
      float best = -10;
      int best_class = 0;
      for (int c = 0; c < class_count; c++) {
        float score = 0;
        for (long long j = 0; j < size; j++) score += centroid[size * c + j] * syn0[w * layer1_stride + j];
        // Strictly greater: a tie keeps the lower class.
        if (score > best) {
          best = score;
          best_class = c;
        }
      }
      word_class[w] = best_class;
    }
  }
  return word_class;
}

}  // namespace lumora
