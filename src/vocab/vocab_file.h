#pragma once

#include <string>

#include "vocab/vocab_build.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Writes the word vocabulary to `path`, one "%s %lld\n" line per entry in
// index order.
void SaveVocab(const std::string& path, const Vocabulary& words);

// Fills the empty word vocabulary with the entries of the vocabulary file
// `path`, sorts and filters it.
void ReadVocab(const std::string& path, const VocabSettings& settings, Vocabulary& words);

}  // namespace lumora
