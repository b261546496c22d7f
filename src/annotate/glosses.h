#pragma once
// WordNet's glosses and examples as a corpus that lumora reads: one line per
// synset, its lemmas annotated with the synset's id, the lemmas of the
// synsets it points to, then its gloss and examples as plain words.
// Added to a user's own text, it gives every synset a trained vector, the
// senses the text never shows included; the neighbours' lemmas put the words
// of its domain ("computer", "screen" for the window of a display) beside it.

#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wordnet/format.h"

namespace lumora::annotate {

// The lemmas of every synset of a database by part of speech and offset
// (views into the data files' contents): where a line's neighbours are read.
struct SynsetLemmas {
  std::unordered_map<uint64_t, std::vector<std::string_view>> by_synset;
  // Nullptr for a synset the database lacks.
  const std::vector<std::string_view>* Find(wordnet::Pos pos, uint32_t offset) const;
  void Add(wordnet::Pos pos, const wordnet::DataLine& synset);
};

// The corpus line of one data-file line (without its line feed): each
// lemma as `lemma%&$wn:XXXXXXXXp` (multi-word lemmas joined by '_', as
// lumora-annotate writes them); then the neighbourhood: the lemmas of the
// synsets of every pointer, in the order of the pointers, as plain
// lower-case words (a multi-word lemma split at its '_', as running text
// has them), each word once; a pointer to a synset `lemmas` lacks is passed
// over. Then the gloss's words, plain, with punctuation set apart from them
// (quotes and semicolons go).
std::string GlossLine(const wordnet::DataLine& synset, wordnet::Pos pos, const SynsetLemmas& lemmas);

// Writes the gloss corpus of the database in `wordnet_dir` to `out` (the
// data files of the four parts of speech, in file order). Throws Error
// naming the file at fault (a pointer to a synset the database lacks
// included); returns the lines written.
long long WriteGlossCorpus(const std::string& wordnet_dir, FILE* out);

}  // namespace lumora::annotate
