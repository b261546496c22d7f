#pragma once
// Part-of-speech tagger: an averaged perceptron, greedy left to right. The
// features of a position are those of its word (the word, suffixes, first
// letter, shape), of the words one and two to each side, and of the two
// previous tags. Since a position's score is a sum over word features and tag
// features, the word features' sum is kept per word type in a cache, and a
// tagged word costs one cache look-up and a few small vector sums.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "annotate/string_table.h"

namespace lumora::annotate {

enum Tag : uint8_t {
  kTagNoun, kTagVerb, kTagAdj, kTagAdv, kTagModal, kTagAdp, kTagDet,
  kTagPron, kTagConj, kTagNum, kTagParticle, kTagPunct, kTagOther, kTagCount
};
constexpr const char* kTagNames[kTagCount] = {"noun", "verb", "adj",  "adv",  "modal", "adp", "det",
                                              "pron", "conj", "num",  "prt",  "punct", "other"};
// The previous-tag slot before the first word of a sentence.
constexpr int kTagStart = kTagCount;
constexpr int kTagContexts = kTagCount + 1;

// The WordNet part of speech of a tag (0 noun, 1 verb, 2 adjective, 3
// adverb), or -1 for every other tag.
int WordNetPosOfTag(int tag);

struct TaggedSentence {
  std::vector<std::string> words;
  std::vector<uint8_t> tags;
};

struct TaggerModel {
  // Open addressing over feature keys (0 marks an empty slot); each key owns
  // kTagCount weights.
  std::vector<uint64_t> keys;
  std::vector<float> weights;
  uint64_t mask = 0;
  // Weights of the tag features, dense: [previous][tag], [before that][tag],
  // [previous * kTagContexts + before that][tag].
  std::vector<float> previous, before, pair;
  // Word-feature sums of the four positions outside a sentence (two before,
  // one before, one after, two after); see WordScores.
  std::vector<std::array<float, 5 * kTagCount>> outside;
};

// Word-feature sums of one word in each of the five positions around the
// tagged one: [0] the word itself, [1] one before, [2] one after, [3] two
// before, [4] two after.
using WordScores = std::array<float, 5 * kTagCount>;

// Per-thread cache of WordScores; values depend only on the model, so any
// thread's cache gives the same tags.
struct TaggerCache {
  StringTable<WordScores> words;
  size_t max_entries = 100000;
};

// Trains on the sentences for the given number of passes (visiting them in
// an order shuffled by a fixed seed) and averages the weights.
void TrainTagger(const std::vector<TaggedSentence>& sentences, int passes, TaggerModel* model);

// Tags a sentence of words (tokens as in running text without their
// surrounding punctuation, or punctuation on its own).
void TagSentence(const TaggerModel& model, const std::vector<std::string_view>& words,
                 TaggerCache* cache, std::vector<uint8_t>* tags);

// The word-feature sums of one word.
void ComputeWordScores(const TaggerModel& model, std::string_view word, WordScores* scores);

// Tags a sentence given the WordScores of its words. With scores, also each
// word's score of every tag at its position (kTagCount a word, the tags
// before it as chosen), from which SecondTag takes the runner-up.
void TagScored(const TaggerModel& model, const std::vector<const WordScores*>& words, std::vector<uint8_t>* tags,
               std::vector<float>* scores = nullptr);

// The best-scored tag other than tag.
int SecondTag(const float* scores, int tag);

// Writes the model whole or not at all (base/result_file.h).
void SaveTagger(const std::string& path, const TaggerModel& model);
// Reads a model SaveTagger wrote; refuses a file cut short, longer, of
// another layout, or with a weight that is not a finite number within
// -1e6 to 1e6.
void LoadTagger(const std::string& path, TaggerModel* model);

}  // namespace lumora::annotate
