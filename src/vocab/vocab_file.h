#pragma once

namespace lumora {

// Writes the word vocabulary to save_vocab_file, one "%s %lld\n" line per
// entry in index order.
void SaveVocab();

// Replaces the word vocabulary by the entries of read_vocab_file, sorts and
// filters it, leaves the synset vocabulary empty and sets train_words and
// file_size (from train_file).
void ReadVocab();

}  // namespace lumora
