#pragma once
// WordNet labels (the lazy reader of src/wordnet/) under the names
// lumora-query uses.

#include "wordnet/labels.h"

namespace lumora::query {

using WordNet = wordnet::LabelReader;
using wordnet::CanonicalId;
using wordnet::LookupSynset;
using wordnet::LowerAscii;
using wordnet::SynsetIdsOfLemma;
using wordnet::SynsetLabel;

inline WordNet OpenWordNet(const std::string& dir) { return wordnet::OpenLabelReader(dir); }

}  // namespace lumora::query
