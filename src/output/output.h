#pragma once

namespace lumora {

// Writes output_file: the word and synset vectors (text or binary), or, with
// classes non-zero, the k-means class of every word.
void SaveOutput();

// Fails when a vector that the output would hold has a NaN or an infinity
// (a training run that diverged), naming how many.
void CheckVectorsFinite();

}  // namespace lumora
