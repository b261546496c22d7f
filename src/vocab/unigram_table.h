#pragma once

// Negative-sampling tables: table_size entry indices, each entry taking a
// share of slots proportional to count^0.75.

#include <memory>

#include "base/aligned_buffer.h"
#include "vocab/vocab_table.h"

namespace lumora {

constexpr int table_size = 100000000;

// A table of table_size slots (malloc'd), or none for a vocabulary without
// entries.
using SamplingTable = std::unique_ptr<int[], FreeDeleter>;

// Fills `slots` from the entries, allocating it first when it has no slots.
void InitUnigramTable(SamplingTable& slots, const vocab_entry* entries, long long size);
inline void InitUnigramTable(SamplingTable& slots, const Vocabulary& vocabulary) {
  InitUnigramTable(slots, vocabulary.entries, vocabulary.size);
}

}  // namespace lumora
