#pragma once
// WordNet's glosses and examples as a corpus that lumora reads: one line per
// synset, its lemmas annotated with the synset's id, then its gloss and
// examples as plain words. Added to a user's own text, it gives every synset
// a trained vector, the senses the text never shows included.

#include <cstdio>
#include <string>
#include <string_view>

#include "wordnet/format.h"

namespace lumora::annotate {

// The corpus line of one data-file line (without its line feed): each
// lemma as `lemma%&$wn:XXXXXXXXp` (multi-word lemmas joined by '_', as
// lumora-annotate writes them), then the gloss's words with punctuation
// set apart from them (quotes and semicolons go), a word that is one of the
// lemmas annotated as well: the examples show the synset in use, and each
// use is one more occurrence towards lumora's -min-count.
std::string GlossLine(const wordnet::DataLine& synset, wordnet::Pos pos);

// Writes the gloss corpus of the database in `wordnet_dir` to `out` (the
// data files of the four parts of speech, in file order). Throws Error
// naming the file at fault; returns the lines written.
long long WriteGlossCorpus(const std::string& wordnet_dir, FILE* out);

}  // namespace lumora::annotate
