#pragma once
// WordNet's morphology: the base forms under which an inflected word is
// listed in one part of speech.

#include <string>
#include <string_view>
#include <vector>

#include "annotate/wordnet.h"

namespace lumora::annotate {

// Appends to *forms the lemmas of part of speech pos that the word (lower
// case, underscores for blanks and hyphens) may be a form of, each once:
// the word itself when it is listed, then the bases its exception list gives,
// then those of the rules of detachment (suffix replacements such as "ies" ->
// "y"); for a lemma of several words, also those whose first word is
// inflected. Only lemmas that have senses in pos are given.
void BaseForms(const WordNet& wordnet, std::string_view word, Pos pos, std::vector<std::string>* forms);

// The bases that the exception list and the rules of detachment give for a
// word in part of speech pos, listed or not.
void InflectionBases(const WordNet& wordnet, std::string_view word, Pos pos, std::vector<std::string>* bases);

// Fills WordNet::multiword_prefixes and multiword_later_words from the lemmas
// and the exception lists (the rules and exceptions read backwards).
void IndexMultiwordSpellings(WordNet* wordnet);

}  // namespace lumora::annotate
