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

// The block scanner that the building pass may use: the widest that the
// processor runs (64 bytes with AVX-512BW, 32 with AVX2), at most the 32-byte
// one, or none (bytes alone). All give the same vocabularies; tests and
// benchmarks set it to compare them.
enum class BlockScan { kBest, k32, kBytes };
extern BlockScan block_scan;

}  // namespace lumora
