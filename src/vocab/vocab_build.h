#pragma once

#include "base/settings.h"
#include "vocab/vocab_table.h"

namespace lumora {

// A vocabulary is pruned as soon as it holds more entries than this
// (seven tenths of the hash table).
constexpr long long VOCAB_PRUNE_TRIGGER = 21000000;

// One pass over the training file fills the two empty vocabularies: the
// words, and the synsets keyed by synset id (synset mode) or the senses
// keyed by sense key (sense mode). Both come out sorted and totalled.
// Returns the size of the training file in bytes.
long long LearnSynsetsVocabFromTrainFile(const Settings& settings, Vocabulary& words, Vocabulary& synsets);
long long LearnSensesVocabFromTrainFile(const Settings& settings, Vocabulary& words, Vocabulary& senses);

}  // namespace lumora
