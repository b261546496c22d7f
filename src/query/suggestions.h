#pragma once

// What to offer for a name the table does not hold: the name in lower case
// when that is a row (and -lower is off), else the rows whose names are
// nearest by edit distance. Only for a single query that failed: it scans
// the names of similar length, which a stream of queries should not pay for.

#include <string>
#include <string_view>

#include "query/vector_table.h"

namespace lumora::query {

// "; did you mean 'bank'? (-lower 1 looks names up in lower case)",
// "; did you mean 'bank', 'band' or 'rank'?", or "" when nothing is near.
// Only rows of the kinds in `kinds` (bit 1 << RowKind) are offered.
std::string SuggestionFor(const VectorTable& table, std::string_view name, bool lower, unsigned kinds);

// The edit distance of a and b compared in ASCII lower case, a swap of two
// neighbouring bytes counting as one edit; any value above `limit` is
// returned as limit + 1.
int EditDistance(std::string_view a, std::string_view b, int limit);

}  // namespace lumora::query
