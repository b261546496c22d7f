#pragma once

// The building pass written out plainly, as the reference for the fast one:
// every token read with ReadWord, split with getWord, its annotations
// walked one by one, and counted one at a time; then the sort's order
// and min_count rule. Shared by the scanner tests and the fuzz target.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "vocab/tokens.h"

namespace lumora::testing_support {

struct PlainCount {
  std::string text;
  long long count = 0;
  long long annotated = 0;
};

struct PlainVocabularies {
  std::vector<PlainCount> words;  // "</s>" first
  std::vector<PlainCount> keys;   // synset ids or sense keys
  long long tokens = 0;
  long long file_size = 0;
  long long word_total = 0;  // counts of the kept entries
  long long key_total = 0;
};

namespace plain_count_detail {

inline PlainCount& Bump(std::vector<PlainCount>& list, std::unordered_map<std::string, size_t>& index,
                        const std::string& text) {
  auto [it, added] = index.emplace(text, list.size());
  if (added) list.push_back({text});
  PlainCount& c = list[it->second];
  c.count++;
  return c;
}

// By falling count, ties in order of first appearance, from entry
// `first_sorted` on; entries counted fewer than `min_count` times dropped
// but never the one at position 0, and annotation counts below it cleared.
// Returns the total of what is kept.
inline long long SortAndDrop(std::vector<PlainCount>& list, size_t first_sorted, int min_count) {
  if (list.size() > first_sorted)
    std::stable_sort(list.begin() + first_sorted, list.end(),
                     [](const PlainCount& a, const PlainCount& b) { return a.count > b.count; });
  std::vector<PlainCount> kept;
  long long total = 0;
  for (size_t i = 0; i < list.size(); i++) {
    if (i != 0 && list[i].count < min_count) continue;
    kept.push_back(list[i]);
    if (kept.back().annotated < min_count) kept.back().annotated = 0;
    total += list[i].count;
  }
  list = kept;
  return total;
}

}  // namespace plain_count_detail

// The vocabularies of `path`; false when it cannot be opened.
inline bool CountOneByOne(const std::string& path, bool sense_keys, int min_count, PlainVocabularies* out) {
  using plain_count_detail::Bump;
  PlainVocabularies& e = *out;
  e = PlainVocabularies();
  std::unordered_map<std::string, size_t> word_index, key_index;
  e.words.push_back({kEosToken});
  word_index[kEosToken] = 0;
  CorpusStream in;
  if (!OpenCorpus(&in, path.c_str())) return false;
  char token[kTokenBufferSize];
  char word[kTokenBufferSize];
  for (;;) {
    ReadWord(token, &in);
    if (in.eof) break;
    e.tokens++;
    int annotated = getWord(token, word);
    PlainCount& w = Bump(e.words, word_index, word);
    if (!annotated) continue;
    w.annotated++;
    ForEachAnnotationKey(token, sense_keys ? word : nullptr, [&](const char* key) { Bump(e.keys, key_index, key); });
  }
  e.file_size = TellCorpus(&in);
  CloseCorpus(&in);
  e.word_total = plain_count_detail::SortAndDrop(e.words, 1, min_count);
  e.key_total = plain_count_detail::SortAndDrop(e.keys, 0, min_count);
  return true;
}

}  // namespace lumora::testing_support
