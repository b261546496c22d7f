#pragma once
// Context mode: each token's candidates are reordered by the model's own
// probability that the candidate is the target of the words around it,
// weighed against the frequency prior:
//
//   log prior(s) + weight * mean over context words c of log sigma(out[s] . in[c])
//
// where in are lumora's word vectors (-output) and out its synsets'
// negative-sampling output rows (-save-output) of one training run. The
// prior is WordNet's tag count, add-one smoothed over the token's
// candidates, or that count mixed with what a counting pass over the corpus
// found (below).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/wordnet.h"
#include "output/vector_rows.h"

namespace lumora::annotate {

// Lanes of the dot products; the rows are padded to a multiple with zeros.
constexpr int kContextLanes = 8;

// The rows the scores read, copied out of the two files.
struct ContextModel {
  int dim = 0, stride = 0;
  std::shared_ptr<VectorRows> vectors;  // holds the names the word index points into
  std::unordered_map<std::string_view, int32_t> word_index;  // word -> row of word_rows
  std::vector<float> word_rows;    // input vectors of the words
  std::vector<float> synset_rows;  // output rows of the trained synsets
  std::vector<int32_t> synset_row;  // by WordNet synset: its row in synset_rows, or -1
};

// Reads the word vectors and the output rows of one run. Throws Error naming
// the option and file when one is unreadable, when the two do not hold the
// same names in the same order with as many values (files of different runs),
// or when no row is a WordNet synset (a run without annotations).
void LoadContextModel(const WordNet& wordnet, const std::string& vectors_path, const std::string& output_rows_path,
                      ContextModel* model);

// Posterior sums of a corpus, by candidate list (its synsets in order, hashed)
// and candidate, in fixed point so that the sums do not depend on how lines
// were shared among threads.
using SenseSums = std::unordered_map<uint64_t, uint64_t>;
constexpr double kSenseSumOne = double(uint64_t(1) << 32);

// The key of candidate i of a list in SenseSums (never 0).
uint64_t SenseSumKey(Candidates candidates, size_t i);

// Where the counting pass's threads add their sums.
struct SenseTally {
  std::mutex mutex;
  SenseSums sums;
};

// What a counting pass sums: each token's posteriors (they re-estimate the
// prior), or each token's vote for the candidate its context alone scores
// best, with the number of tokens that had context words under candidate
// index size() (the votes of two corpora tell which senses one corpus uses
// more than the other).
enum class TallyKind { kPosteriors, kVotes };

struct ContextScoring {
  const ContextModel* model = nullptr;
  double weight = 0.5;  // best frequency-weighted on the examples' tuning half
  // The prior is (adapt_weight * WordNet's prior + the candidate's sum) over
  // (adapt_weight + the list's sum), when sums are given: a word that the
  // corpus uses often takes its prior from the corpus, a rare one keeps
  // WordNet's.
  const SenseSums* sums = nullptr;
  double adapt_weight = 50;
  // The votes of the input and of a reference text (kVotes sums), when
  // given: each candidate's log prior gains reference_weight times the log
  // of its share of the input's votes over its share of the reference's,
  // each share add-one smoothed. The reference is taken to use the senses
  // as WordNet's counts do, so at weight 1 the prior follows the shift in
  // what the context votes for; a bias of the model towards one sense shows
  // in both texts and cancels, and a list seen a few times moves little.
  const SenseSums* input_votes = nullptr;
  const SenseSums* reference_votes = nullptr;
  double reference_weight = 1;
  // When set, a counting pass adds each token's sums of that kind here.
  SenseTally* tally = nullptr;
  TallyKind tally_kind = TallyKind::kPosteriors;
};

// One thread's working lists; a counting pass's sums go to the tally when
// they fill up and when the buffers are dropped.
struct ContextBuffers {
  SenseTally* tally = nullptr;
  std::vector<int32_t> rows;  // the line's tokens' word rows, -1 when none
  std::vector<int32_t> context;
  std::vector<double> scores, priors;
  std::vector<std::pair<double, size_t>> order;
  std::vector<Candidate> reordered;
  std::string lower;
  // Open addressing: key (never 0) and sum.
  std::vector<std::pair<uint64_t, uint64_t>> local;
  size_t local_used = 0;

  ~ContextBuffers();
};

// Adds the local sums to the tally and empties them.
void FlushSums(ContextBuffers* buffers);

// The log priors of the candidates of one list, WordNet's or adapted.
void LogPriors(const ContextScoring& scoring, Candidates candidates, std::vector<double>* out);

// The context score of each candidate from the word rows around it (-1s are
// skipped); a candidate without an output row gets the mean of the others',
// and without any context word every score is 0.
void ContextScores(const ContextModel& model, Candidates candidates, const std::vector<int32_t>& context,
                   std::vector<double>* out);

// Context mode's step after FindCandidates: reorders each unit's candidates,
// the context being the tokens within window tokens to each side of it.
void ReorderByContext(const ContextScoring& scoring, int window, AnnotatorScratch* scratch);

}  // namespace lumora::annotate
