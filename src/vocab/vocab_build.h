#pragma once

#include <string>

#include "vocab/vocab_table.h"

namespace lumora {

// A vocabulary is pruned as soon as it holds more entries than this
// (seven tenths of the hash table).
constexpr long long kVocabPruneTrigger = 21000000;

// What the vocabulary layer takes of a run's settings.
struct VocabSettings {
  int min_count = 5;   // entries counted fewer times are dropped
  int debug_mode = 2;  // above 0: the sizes and totals are printed
  bool announces = true;  // prints the line that opens the pass, whatever debug_mode
};

// One pass over the training file fills the two empty vocabularies: the
// words, and the synsets keyed by synset id (synset mode) or the senses
// keyed by sense key (sense mode). Both come out sorted and totalled.
//
// `scan` is the block scanner that the pass may use: the widest that the
// processor runs (64 bytes with AVX-512BW, 32 with AVX2), at most the 32-byte
// one, or none (bytes alone). All give the same vocabularies; tests and
// benchmarks choose one to compare them.
enum class BlockScan { kBest, k32, kBytes };
void LearnSynsetsVocabFromTrainFile(const std::string& train_file, const VocabSettings& settings, Vocabulary& words,
                                    Vocabulary& synsets, BlockScan scan = BlockScan::kBest);
void LearnSensesVocabFromTrainFile(const std::string& train_file, const VocabSettings& settings, Vocabulary& words,
                                   Vocabulary& senses, BlockScan scan = BlockScan::kBest);

}  // namespace lumora
