#pragma once

// Which rows of a table stand for the same thing as another: a word, its
// synsets and its senses. With the default training settings a word and its
// synset are nearly the same vector, so a list of neighbours that keeps them
// shows what is the same rather than what is near.
//
// Known from the names (a sense row "word_ID" ties the word and the id) and,
// for WordNet ids, from WordNet's lemmas.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "query/vector_table.h"
#include "query/wordnet.h"

namespace lumora::query {

struct Relations {
  std::unordered_map<std::string, int64_t> synset_row;                  // canonical id
  std::unordered_map<std::string, std::vector<int64_t>> senses_of_id;   // canonical id
  std::unordered_map<std::string_view, std::vector<int64_t>> senses_of_word;
};

Relations BuildRelations(const VectorTable& table);

// The row of a word, tried as written and then in lower case; -1 if neither.
int64_t FindWord(const VectorTable& table, std::string_view word);

// The synset rows of a word: those of its sense rows' ids and the WordNet
// synsets that have it as a lemma.
std::vector<int64_t> SynsetRowsOfWord(const VectorTable& table, const Relations& relations,
                                      WordNet* wordnet, std::string_view word);

// The senses or synsets the table holds for `word`: its sense rows, or else
// (synset mode) its synset rows. In table order.
std::vector<int64_t> SensesOfWord(const VectorTable& table, const Relations& relations,
                                  WordNet* wordnet, std::string_view word);

// The rows that are the same thing as `row`, `row` itself included:
// - a word: its senses and its synsets;
// - a synset: the words annotated with it (its lemmas, the words of its
//   senses) and its senses;
// - a sense: its word and its synset.
std::vector<int64_t> OwnRows(const VectorTable& table, const Relations& relations,
                             WordNet* wordnet, int64_t row);

}  // namespace lumora::query
