#pragma once

// A small reader of the WordNet 3.0 database files (data.noun, index.noun and
// so on): the lemmas and gloss of a synset, found by seeking to its byte
// offset in the data file of its part of speech, and the synsets of a lemma
// from the index files. Ids are written "wn:" + 8-digit offset + n, v, a or r
// (an adjective satellite, 's' in WordNet, is written 'a' and read either way).

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "query/mapped_file.h"

namespace lumora::query {

struct SynsetLabel {
  std::vector<std::string> lemmas;  // as WordNet writes them (multi-word ones joined by '_')
  std::string gloss;
};

struct WordNet {
  std::string dir;
  bool available = false;          // data files found
  std::array<MappedFile, 4> data;  // noun, verb, adj, adv
  bool index_loaded = false;
  std::unordered_map<std::string, std::vector<std::string>> ids_by_lemma;
};

// Opens the data files in `dir`; `available` stays false when there are none.
WordNet OpenWordNet(const std::string& dir);

// The id with an adjective satellite's 's' written as 'a', so that both
// spellings meet.
std::string CanonicalId(std::string_view id);

// Fills `out` for a WordNet id found in the data; false otherwise.
bool LookupSynset(const WordNet& wordnet, std::string_view id, SynsetLabel* out);

// The ids (canonical) of the synsets that have `word` among their lemmas,
// compared without regard to ASCII case. Reads the index files the first time.
const std::vector<std::string>& SynsetIdsOfLemma(WordNet* wordnet, std::string_view word);

std::string LowerAscii(std::string_view s);

}  // namespace lumora::query
