#pragma once

// What every action works on: the options, the loaded table, WordNet and the
// relations between rows.

#include <cstdio>
#include <string>

#include "query/options.h"
#include "query/relations.h"
#include "query/search.h"
#include "query/vector_table.h"
#include "query/wordnet.h"

namespace lumora::query {

struct Session {
  QueryOptions options;
  VectorTable table;
  WordNet wordnet;
  Relations relations;
  FILE* out = stdout;
  FILE* err = stderr;
};

// Loads the table and WordNet; prints the table's warnings, and one when the
// table holds WordNet ids but no WordNet data was found.
void OpenSession(const QueryOptions& options, Session* session);

// "\tlemmas\tgloss" for a row that is (or ends in) a WordNet id, with the
// lemmas joined by ','; two empty columns otherwise.
std::string LabelColumns(const Session& session, int64_t row);

// The filter of answers for a query whose terms are `rows`: the kinds asked
// for, never the terms themselves, and (with -exclude-own) never their own
// synsets, senses and words.
RowFilter FilterFor(Session* session, const std::vector<int64_t>& rows);

// One TSV line: rank, name, kind, cosine and the label columns (no line feed).
std::string NeighbourLine(const Session& session, int rank, const Candidate& c);

}  // namespace lumora::query
