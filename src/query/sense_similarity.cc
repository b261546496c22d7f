/*
 * Scores a pairs file by comparing the senses of two words. SenseRowsForPair turns each word into
 * rows, SenseCosine reduces their cosines to one number, and ScoreSenseSimilarity correlates those
 * numbers with the human scores.
 */
#include "query/sense_similarity.h"

#include <algorithm>
#include <limits>

#include "query/correlation.h"
#include "query/expression.h"
#include "query/simd.h"
#include "query/word_lists.h"

namespace lumora::query {

std::vector<int64_t> SenseRowsForPair(const VectorTable& table, const Relations& relations, WordNet* wordnet,
                                      const std::string& word, bool lower) {
  std::vector<int64_t> rows = SensesOfWord(table, relations, wordnet, word);
  // The word row is tried only when no senses are found, before zero rows are dropped. A word
  // whose senses are all zero therefore ends up with no rows and does not fall back.
  if (rows.empty()) {
    int64_t row = FindName(table, word, lower);
    if (row >= 0) rows.push_back(row);
  }
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int64_t r) { return table.zero[r] != 0; }), rows.end());
  return rows;
}

double SenseCosine(const VectorTable& table, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                   SenseRule rule) {
  double best = -std::numeric_limits<double>::infinity(), sum = 0;
  for (int64_t x : a)
    for (int64_t y : b) {
      double cosine = Dot(table.Row(x), table.Row(y), table.stride);
      best = std::max(best, cosine);
      sum += cosine;
    }
  // For senses (1,0) and (0,1) against (0.6,0.8) the cosines are 0.6 and 0.8: max gives 0.8, the
  // mean 1.4 / 2 = 0.7.
  return rule == SenseRule::kMax ? best : sum / static_cast<double>(a.size() * b.size());
}

SimilarityScore ScoreSenseSimilarity(const VectorTable& table, const Relations& relations, WordNet* wordnet,
                                     const std::string& path, bool lower, SenseRule rule) {
  SimilarityScore s;
  s.file = path;
  std::vector<ScoredPair> pairs = ReadPairs(path, &s.malformed);
  s.pairs = static_cast<long long>(pairs.size());
  std::vector<double> human, cosine;
  for (const ScoredPair& p : pairs) {
    std::vector<int64_t> a = SenseRowsForPair(table, relations, wordnet, p.a, lower);
    std::vector<int64_t> b = SenseRowsForPair(table, relations, wordnet, p.b, lower);
    // Keeps SenseCosine from an empty list, where the mean would be 0 / 0.
    if (a.empty() || b.empty()) continue;
    human.push_back(p.score);
    cosine.push_back(SenseCosine(table, a, b, rule));
  }
  s.found = static_cast<long long>(human.size());
  s.spearman = Spearman(human, cosine);
  s.pearson = Pearson(human, cosine);
  return s;
}

}  // namespace lumora::query
