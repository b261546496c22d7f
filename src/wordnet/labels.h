#pragma once
// WordNet read on demand for labels: the lemmas and gloss of a synset, found
// by seeking to its byte offset in the mapped data file of its part of
// speech, and the synsets of a lemma from the index files, read the first
// time one is asked for. Ids are written "wn:" + 8-digit offset + n, v, a or
// r (an adjective satellite, 's' in WordNet, is written 'a' and read either
// way).

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mapped_file.h"
#include "wordnet/format.h"

namespace lumora::wordnet {

struct SynsetLabel {
  std::vector<std::string> lemmas;  // as WordNet writes them (multi-word ones joined by '_')
  std::string gloss;
};

struct LabelReader {
  std::string dir;
  bool available = false;                  // some data file is usable
  std::array<MappedFile, kPosCount> data;  // empty where a data file is not usable
  // Why a data file cannot be used although the folder has WordNet data
  // (missing, not a regular file, empty, offsets that miss its lines), with
  // what that means, without a line feed; empty for a usable one.
  std::string data_faults[kPosCount];
  // The same for index files that are not regular files (never opened).
  std::vector<std::string> index_faults;
  bool index_usable[kPosCount] = {};
  bool index_loaded = false;
  std::unordered_map<std::string, std::vector<std::string>> ids_by_lemma;
};

// Opens the data files in `dir`; `available` stays false (and the faults
// empty) when there are none.
LabelReader OpenLabelReader(const std::string& dir);

// The id with an adjective satellite's 's' written as 'a', so that both
// spellings meet.
std::string CanonicalId(std::string_view id);

// Fills `out` for a WordNet id found in the data; false otherwise.
bool LookupSynset(const LabelReader& reader, std::string_view id, SynsetLabel* out);

// The ids (canonical) of the synsets that have `word` among their lemmas,
// compared without regard to ASCII case. Reads the index files the first time.
const std::vector<std::string>& SynsetIdsOfLemma(LabelReader* reader, std::string_view word);

std::string LowerAscii(std::string_view s);

}  // namespace lumora::wordnet
