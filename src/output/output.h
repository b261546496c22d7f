#pragma once

namespace lumora {

// Writes output_file: the word and synset vectors (text or binary), or, with
// classes non-zero, the k-means class of every word.
void SaveOutput();

}  // namespace lumora
