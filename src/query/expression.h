#pragma once

// A query: one row name, or names joined by + and - ("king - man + woman"),
// each operator a field of its own so that names may hold '-' themselves.
// A query that is exactly the name of a row is that row, so that rows named
// "+" or "-" (or "a + b", were there one) can be asked about too.
// Its vector is the sum of the unit rows with their signs, scaled to unit
// length; the names themselves are never among its answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/search.h"
#include "query/vector_table.h"

namespace lumora::query {

struct Term {
  int sign = 1;
  std::string name;
};

// The terms of `text`, or an empty list and `error` set.
std::vector<Term> ParseExpression(std::string_view text, std::string* error);

// The terms of a query on `table`: the one row named by the whole text
// (blanks around it aside), else ParseExpression's.
std::vector<Term> QueryTerms(const VectorTable& table, std::string_view text, bool lower, std::string* error);

// The row of `name`, with `lower` tried in lower case when not found as
// written; -1 if neither.
int64_t FindName(const VectorTable& table, std::string_view name, bool lower);

struct ResolvedQuery {
  std::vector<int64_t> rows;  // the rows of the terms, in order
  std::vector<int> signs;
  std::string unknown;  // the name not found, when that is why it failed
};

// Looks the terms up (`lower`: in lower case when not found as written);
// false with `error` set when one is unknown or a zero vector.
bool ResolveTerms(const VectorTable& table, const std::vector<Term>& terms, bool lower,
                  ResolvedQuery* out, std::string* error);

// Writes the query's unit vector (table.stride floats) into `vector`;
// false when the terms cancel out.
bool QueryVector(const VectorTable& table, const ResolvedQuery& query, float* vector);

}  // namespace lumora::query
