#pragma once

namespace lumora {

// A vocabulary is pruned as soon as it holds more entries than this
// (seven tenths of the hash table).
constexpr long long VOCAB_PRUNE_TRIGGER = 21000000;

// One pass over train_file builds the word vocabulary and the synset
// vocabulary, keyed by synset id (synset mode) or by sense key (sense mode);
// both are sorted, and train_words, train_synsets and file_size are set.
void LearnSynsetsVocabFromTrainFile();
void LearnSensesVocabFromTrainFile();

}  // namespace lumora
