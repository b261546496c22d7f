#pragma once
// Annotation of one line of plain text with WordNet synset ids.
//
// A line's tokens (runs of bytes other than blanks and tabs) are tagged for
// part of speech, joined into multi-word lemmas where WordNet lists one, and
// given the synsets of their lemmas, best first. Everything else about the
// line (separators, bytes, order) is written back unchanged.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annotate/arena.h"
#include "annotate/concurrent_string_table.h"
#include "annotate/tagger.h"
#include "annotate/wordnet.h"

namespace lumora::annotate {

// first: the most frequent candidate; all: every candidate, most frequent
// first; connected: the candidate that is best once the WordNet links to the
// candidates of nearby tokens are weighed against the frequency prior;
// context: the candidate that a trained model finds likeliest among the
// nearby words, weighed against the prior (context_scorer.h).
enum class SenseMode { kFirst, kAll, kConnected, kContext };

struct AnnotateOptions {
  SenseMode mode = SenseMode::kFirst;
  int window = 5;         // connected and context mode: tokens to each side
  bool multiword = true;  // join runs that WordNet lists as one lemma
  bool stopwords = true;  // leave closed-class words unannotated
};

struct ContextScoring;
struct ContextBuffers;

// What every thread shares, read-only.
struct Annotator {
  const WordNet* wordnet = nullptr;
  const TaggerModel* tagger = nullptr;  // null: no part of speech
  AnnotateOptions options;
  const ContextScoring* context = nullptr;  // context mode's model and weights
};

struct Candidate {
  uint32_t synset;
  uint32_t tag_count;
  char id[12];  // the synset's, at hand for writing
  uint32_t links_begin, links_end;  // the synset's, at hand for connected mode
};

// A word's candidate synsets, best first.
using Candidates = std::span<const Candidate>;

// What is known about one word as written (a token without its surrounding
// punctuation, a run of punctuation, or a multi-word form). The first fields
// are set before the word is shared; the lists are computed when first
// needed by whichever thread needs them and then shared (another thread that
// computed the same list at the same time drops its own). All of it lives in
// an arena.
struct FormInfo {
  std::string_view form;        // its lookup form
  uint8_t multiword_reach = 0;  // most words of a multi-word lemma starting with the form
  bool stopword = false;
  bool later_word = false;  // may stand after the first word of a multi-word lemma
  bool participle = false;  // an inflected verb form that WordNet lists as an adjective too
  bool takes_period = false;  // WordNet lists the form with a final period ("u.s.", "dr.")
  bool line_only = false;   // kept in the scratch for one line only (the table was full)
  // [0]: in every part of speech; [p + 1]: in part of speech p. Null until
  // computed.
  std::atomic<const Candidates*> candidates[kPosCount + 1] = {};
  std::atomic<const WordScores*> scores = nullptr;  // the tagger's
};

// The words seen by all the threads of a run, and the memory that holds them.
struct FormTable {
  explicit FormTable(size_t capacity) : words(capacity) {}
  ConcurrentStringTable<FormInfo> words;
  std::mutex mutex;          // guards arenas
  std::deque<Arena> arenas;  // one per thread that adds words
};
constexpr size_t kDefaultFormCapacity = size_t(1) << 19;

// A token taken apart: leading punctuation, core, trailing punctuation.
struct TokenParts {
  std::string_view text;        // the whole token as written
  std::string_view body;        // without trailing carriage returns
  std::string_view lead, core, trail;
  bool pass_through = false;    // already annotated, too long, or the end-of-line token
  bool inner_return = false;    // a carriage return before the token's last byte
  FormInfo* info = nullptr;     // of core, or of body when core is empty
  std::string_view form;        // lookup form; empty for a token kept as it is
  int tag = kTagOther;
  const float* tag_scores = nullptr;  // the tagger's, of each tag (null: no tagger)
};

// A single token, or a run of them joined into one multi-word lemma.
struct Unit {
  size_t first, count;
  std::string joined;  // multi-word lookup form
  // A verb whose particle follows apart from it ("look it up"): the phrasal
  // lemma's verb synsets, which the verb's token takes; the particle's unit
  // is marked to be written as it is.
  Candidates phrasal;
  bool particle = false;
};

// A candidate of a unit of the line, indexed by synset for connected mode.
struct LinkEntry {
  uint32_t synset, unit;
  double prior;
};

// Connected mode's working lists.
struct LinkBuffers {
  std::vector<double> priors;     // each unit's candidates' frequency priors, one after another
  std::vector<size_t> priors_at;  // where each unit's priors start
  std::vector<LinkEntry> index;   // the compared candidates, by synset, then unit
  std::vector<uint64_t> present;  // a bit per synset: in the index (cleared after each line)
  std::vector<double> best;       // per unit in the window
  std::vector<std::pair<double, size_t>> scored;
  std::vector<Candidate> reordered;  // the units' lists, one after another
};

// The working lists of one line, kept from line to line.
struct LineBuffers {
  std::vector<TokenParts> tokens;
  std::vector<std::string_view> gaps;  // before each token, and after the last
  std::vector<const WordScores*> words;
  std::vector<size_t> core_at;
  std::vector<uint8_t> tags;
  std::vector<float> tag_scores;
  std::vector<Unit> units;
  std::vector<Candidates> candidates;
  LinkBuffers links;
};

// One thread's caches and buffers.
struct AnnotatorScratch {
  // The words seen, shared with the other threads of a run; when null, the
  // scratch makes a table of its own on first use. What this thread adds
  // goes to arena, its own in the table. When the table is full, a line's new
  // words are kept in overflow and line_arena until the next line (the first
  // words seen are mostly the frequent ones, which stay).
  FormTable* forms = nullptr;
  std::unique_ptr<FormTable> own_forms;
  Arena* arena = nullptr;
  std::deque<FormInfo> overflow;
  Arena line_arena{size_t(1) << 14};  // small blocks: rarely used
  uint64_t lines = 0, tokens = 0, annotated = 0;  // counts for the closing report
  std::vector<std::string> bases;
  std::string joined;  // a hyphenated form without its hyphens
  LineBuffers line;
  std::shared_ptr<ContextBuffers> context;  // made by context mode's first ambiguous line
};

// Appends the annotated line (given without its line feed) to *out: the
// stages below, one after another, on scratch->line.
void AnnotateLine(const Annotator& annotator, std::string_view line, AnnotatorScratch* scratch,
                  std::string* out);

// The line's tokens, each taken apart, and the separators around them.
void SplitLine(const WordNet& wordnet, std::string_view line, AnnotatorScratch* scratch);
// Each token's part of speech (annotator.tagger set).
void TagTokens(const Annotator& annotator, AnnotatorScratch* scratch);
// The units: single tokens, or runs of tokens one blank apart that WordNet
// lists as one lemma (options.multiword). With a tagger, a verb followed a
// few tokens later by a particle that makes a verb lemma with it ("look it
// up") gets that lemma's synsets in Unit::phrasal.
void JoinMultiwords(const Annotator& annotator, AnnotatorScratch* scratch);
// Each unit's candidates; none for a unit left as it is.
void FindCandidates(const Annotator& annotator, AnnotatorScratch* scratch);
// A phrasal verb's unit takes the phrasal lemma's candidates, its
// particle's unit none (the particle is written as it is).
void UsePhrasalVerbs(AnnotatorScratch* scratch);
// Connected mode: reorders each unit's candidates by log prior plus the
// link evidence from the other units within window units to each side (for
// each, the highest prior of its candidates linked to the candidate; each
// unit compares at most 16). The lists go to buffers->reordered and each
// (*units)[u] is pointed at its own.
void ReorderByLinks(const WordNet& wordnet, int window, std::vector<Candidates>* units, LinkBuffers* buffers);
// What connected and context mode share to reorder each unit's list without
// allocating: the lists copied one after another, each sorted in place by
// score, then each unit pointed at its own.
void CopyLists(const std::vector<Candidates>& units, std::vector<Candidate>* lists);
// Sorts scored (score, index into c) highest first, ties in the given order,
// and writes c in that order to out.
void WriteInOrder(std::vector<std::pair<double, size_t>>* scored, Candidates c, Candidate* out);
void PointAtLists(const std::vector<Candidate>& lists, std::vector<Candidates>* units);
// Writes the units with their candidates (the first, or all in all mode)
// and the separators as they were.
void WriteUnits(const Annotator& annotator, AnnotatorScratch* scratch, std::string* out);

// The form under which a token is looked up: lower case, without leading
// and trailing punctuation, hyphens as underscores; empty when nothing is
// left. Carriage returns are dropped.
std::string LookupForm(std::string_view token);

// What is known about a word, made when it is first seen.
FormInfo& InfoOf(const WordNet& wordnet, std::string_view word, AnnotatorScratch* scratch);

// The candidate synsets of a lookup form in part of speech pos (-1: all),
// most frequent first. In a given part of speech, a form without candidates
// there gets none (the caller falls back).
Candidates CandidatesOf(const WordNet& wordnet, std::string_view form, FormInfo* info, int pos,
                        AnnotatorScratch* scratch);

// The built-in list of closed-class words (articles, pronouns, prepositions,
// conjunctions) that are left unannotated.
bool IsStopword(std::string_view form);

}  // namespace lumora::annotate
