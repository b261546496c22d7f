#pragma once

// lumora-query's answers for the Python package: one session (the table
// scaled to unit rows, WordNet, the relations between rows) per vectors
// file, and each question answered by the same functions as the program.

#include <memory>
#include <string>
#include <vector>

#include "query/session.h"

namespace lumora::python {

struct QuerySession {
  query::Session session;
  std::string warnings;  // what the program would print on loading
};

std::unique_ptr<QuerySession> OpenQuerySession(const std::string& vectors, const std::string& wordnet);

struct Neighbour {
  std::string name;
  std::string kind;
  float score = 0;
};

// The nearest rows to the sum of `positive` less `negative` (unit rows),
// as -neighbours answers "a + b - c"; `kinds` a mask of 1 << RowKind.
// Fails with the program's message for an unknown name.
std::vector<Neighbour> MostSimilar(QuerySession* s, const std::vector<std::string>& positive,
                                   const std::vector<std::string>& negative, int topn, unsigned kinds,
                                   bool exclude_own);

// The same for one name each, as one matrix product.
std::vector<std::vector<Neighbour>> MostSimilarBatch(QuerySession* s, const std::vector<std::string>& names,
                                                     int topn, unsigned kinds, bool exclude_own);

struct SenseRow {
  std::string name, kind;
  float score = 0;  // cosine with the word
  std::vector<std::string> lemmas;
  std::string gloss;
  std::vector<std::string> nearest;  // words
};

// -senses WORD; an empty list when the word has none, a failure when the
// table does not hold the word.
std::vector<SenseRow> Senses(QuerySession* s, const std::string& word);

// The cosine of two rows; a failure names an unknown one.
float Similarity(QuerySession* s, const std::string& a, const std::string& b);

struct PairScores {
  long long pairs = 0, found = 0, malformed = 0;
  double coverage = 0, spearman = 0, pearson = 0;
  std::string note;  // the malformed-lines note, or empty
};
PairScores EvaluateWordPairs(QuerySession* s, const std::string& path);

struct SectionResult {
  std::string name;
  long long questions = 0, covered = 0;
  double add_accuracy = 0, mul_accuracy = 0;
};
struct AnalogyResult {
  std::vector<SectionResult> sections;  // the total last, named "-"... as the program prints it
  std::string note;
};
AnalogyResult EvaluateAnalogies(QuerySession* s, const std::string& path, long long restrict_rows);

// -plot WORD: the SVG text.
std::string Plot(QuerySession* s, const std::string& word, int k);

}  // namespace lumora::python
