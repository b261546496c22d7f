#pragma once

#include "base/settings.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Writes the word vocabulary to settings.save_vocab_file, one "%s %lld\n"
// line per entry in index order.
void SaveVocab(const Settings& settings, const Vocabulary& words);

// Fills the empty word vocabulary with the entries of
// settings.read_vocab_file, sorts and filters it. Returns the size of the
// training file in bytes.
long long ReadVocab(const Settings& settings, Vocabulary& words);

}  // namespace lumora
