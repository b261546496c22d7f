#pragma once

#include "base/settings.h"
#include "vocab/vocab_table.h"

namespace lumora {

// A vocabulary is pruned as soon as it holds more entries than this
// (seven tenths of the hash table).
constexpr long long kVocabPruneTrigger = 21000000;

// One pass over the training file fills the two empty vocabularies: the
// words, and the synsets keyed by synset id (synset mode) or the senses
// keyed by sense key (sense mode). Both come out sorted and totalled.
// Returns the size of the training file in bytes.
//
// `scan` is the block scanner that the pass may use: the widest that the
// processor runs (64 bytes with AVX-512BW, 32 with AVX2), at most the 32-byte
// one, or none (bytes alone). All give the same vocabularies; tests and
// benchmarks choose one to compare them.
enum class BlockScan { kBest, k32, kBytes };
long long LearnSynsetsVocabFromTrainFile(const Settings& settings, Vocabulary& words, Vocabulary& synsets,
                                         BlockScan scan = BlockScan::kBest);
long long LearnSensesVocabFromTrainFile(const Settings& settings, Vocabulary& words, Vocabulary& senses,
                                        BlockScan scan = BlockScan::kBest);

}  // namespace lumora
