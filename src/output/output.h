#pragma once

#include "base/settings.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Writes settings.output_file: the word and synset vectors (text or
// binary), or, with classes non-zero, the k-means class of every word; with
// save_output_file set, also the negative-sampling output rows of the words
// and synsets there, in the vectors' format.
void SaveOutput(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets, const Model& model);

// Fails when a vector that the output would hold has a NaN or an infinity
// (a training run that diverged), naming how many.
void CheckVectorsFinite(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets,
                        const Model& model);

}  // namespace lumora
