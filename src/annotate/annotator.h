#pragma once
// Annotation of one line of plain text with WordNet synset ids.
//
// A line's tokens (runs of bytes other than blanks and tabs) are tagged for
// part of speech, joined into multi-word lemmas where WordNet lists one, and
// given the synsets of their lemmas, best first. Everything else about the
// line (separators, bytes, order) is written back unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annotate/tagger.h"
#include "annotate/wordnet.h"

// first: the most frequent candidate; all: every candidate, most frequent
// first; connected: the candidate that is best once the WordNet links to the
// candidates of nearby tokens are weighed against the frequency prior.
enum class SenseMode { kFirst, kAll, kConnected };

struct AnnotateOptions {
  SenseMode mode = SenseMode::kFirst;
  int window = 5;         // connected mode: tokens to each side
  bool multiword = true;  // join runs that WordNet lists as one lemma
  bool stopwords = true;  // leave closed-class words unannotated
};

// What every thread shares, read-only.
struct Annotator {
  const WordNet* wordnet = nullptr;
  const TaggerModel* tagger = nullptr;  // null: no part of speech
  AnnotateOptions options;
};

struct Candidate {
  uint32_t synset;
  uint32_t tag_count;
};

// One thread's caches and buffers.
struct AnnotatorScratch {
  TaggerCache tagger_cache;
  std::unordered_map<std::string, std::vector<Candidate>> candidates;
  // Most words of a multi-word lemma that may start with a form.
  std::unordered_map<std::string, uint8_t> multiword_reach;
  size_t max_candidate_entries = 500000;
  uint64_t lines = 0, tokens = 0, annotated = 0;  // counts for the closing report
  std::string key;
  std::vector<std::string> forms;
};

// Appends the annotated line (given without its line feed) to *out.
void AnnotateLine(const Annotator& annotator, std::string_view line, AnnotatorScratch* scratch,
                  std::string* out);

// The form under which a token is looked up: lower case, without leading
// and trailing punctuation, hyphens as underscores; empty when nothing is
// left. Carriage returns are dropped.
std::string LookupForm(std::string_view token);

// The candidate synsets of a lookup form in part of speech pos (-1: all),
// most frequent first; cached in scratch. In a given part of speech, a form
// without candidates there gets none (the caller falls back).
const std::vector<Candidate>& CandidatesOf(const WordNet& wordnet, std::string_view form, int pos,
                                           AnnotatorScratch* scratch);

// The built-in list of closed-class words (articles, pronouns, prepositions,
// conjunctions) that are left unannotated.
bool IsStopword(std::string_view form);
