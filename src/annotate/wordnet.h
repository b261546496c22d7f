#pragma once
// The WordNet library (src/wordnet/) under the names lumora-annotate uses,
// and its load with the multiword spellings that the morphology gives.

#include <string>

#include "base/error.h"
#include "wordnet/database.h"
#include "wordnet/format.h"

namespace lumora::annotate {

using wordnet::AppendSynsetId;
using wordnet::DataLine;
using wordnet::FindLemma;
using wordnet::ForEachLine;
using wordnet::HasSenses;
using wordnet::kAdj;
using wordnet::kAdv;
using wordnet::kNoun;
using wordnet::kPosCount;
using wordnet::kPosFileName;
using wordnet::kPosLetter;
using wordnet::kVerb;
using wordnet::Lemma;
using wordnet::MultiwordPrefix;
using wordnet::ParseDataLine;
using wordnet::Pos;
using wordnet::PosOfLetter;
using wordnet::ReadWholeFile;
using wordnet::Sense;
using wordnet::Synset;
using wordnet::WordNet;
using wordnet::WriteSynsetId;

// Loads the database in dir with its multiword spellings indexed. Throws
// Error naming the file (and the line) at fault; the message has no line feed.
void LoadWordNet(const std::string& dir, WordNet* wordnet);

}  // namespace lumora::annotate
