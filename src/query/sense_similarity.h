#pragma once

// Word similarity through sense vectors: two words compared by their senses
// (sense rows, or in synset mode the synset rows of their WordNet lemmas)
// rather than by their word rows. The usual two scores: the highest cosine
// over every pair of one sense of each word (max), and the mean over them
// (avg). A word with no sense in the table stands for itself.

#include <cstdint>
#include <string>
#include <vector>

#include "query/relations.h"
#include "query/similarity.h"
#include "query/vector_table.h"

namespace lumora::query {

enum class SenseRule { kMax, kAvg };

// The rows a word stands for: its senses or synsets when the table has any,
// else its word row (looked up as written, then in lower case with
// `lower`); empty when it has neither. Zero vectors are left out.
std::vector<int64_t> SenseRowsForPair(const VectorTable& table, const Relations& relations, WordNet* wordnet,
                                      const std::string& word, bool lower);

// The highest or the mean cosine over every pair of a row of `a` and a row
// of `b`; both must be non-empty.
double SenseCosine(const VectorTable& table, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                   SenseRule rule);

// ScoreSimilarity with the sense cosine in place of the word rows' cosine.
// A pair counts as found when both words stand for at least one row.
SimilarityScore ScoreSenseSimilarity(const VectorTable& table, const Relations& relations, WordNet* wordnet,
                                     const std::string& path, bool lower, SenseRule rule);

}  // namespace lumora::query
