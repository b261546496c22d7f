/*
 * Turns query text into a unit vector in three steps: QueryTerms splits the text into signed
 * names, ResolveTerms finds their rows, and QueryVector sums the signed rows and scales the
 * result. ResolveTerms refuses unknown names and zero rows, which leaves QueryVector to deal with
 * terms that cancel out. Both lookups go through FindName, so the lower-case fallback works the
 * same way in each.
 */
#include "query/expression.h"

#include <cmath>

#include "base/error.h"
#include "query/simd.h"
#include "query/wordnet.h"

namespace lumora::query {

std::vector<Term> ParseExpression(std::string_view text, std::string* error) {
  std::vector<Term> terms;
  int sign = 1;
  bool expect_name = true;
  bool have_operator = false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) i++;
    if (i == text.size()) break;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') j++;
    std::string_view field = text.substr(i, j - i);
    i = j;
    if (field == "+" || field == "-") {
      // have_operator starts out false, so one leading operator is accepted: "- man" gives a
      // single term with sign -1.
      if (have_operator) {
        *error = "two operators in a row";
        return {};
      }
      sign = field == "-" ? -1 : 1;
      have_operator = true;
      expect_name = true;
      continue;
    }
    if (!expect_name) {
      *error = "expected + or - between '" + Printable(terms.back().name) + "' and '" + Printable(field) + "'";
      return {};
    }
    terms.push_back({sign, std::string(field)});
    sign = 1;
    have_operator = false;
    expect_name = false;
  }
  if (terms.empty()) {
    *error = "empty query";
    return {};
  }
  if (have_operator) {
    *error = "the query ends with an operator";
    return {};
  }
  return terms;
}

std::vector<Term> QueryTerms(const VectorTable& table, std::string_view text, bool lower, std::string* error) {
  size_t first = text.find_first_not_of(" \t\r");
  size_t last = text.find_last_not_of(" \t\r");
  if (first != std::string_view::npos) {
    std::string_view whole = text.substr(first, last + 1 - first);
    if (FindName(table, whole, lower) >= 0) return {{1, std::string(whole)}};
  }
  return ParseExpression(text, error);
}

int64_t FindName(const VectorTable& table, std::string_view name, bool lower) {
  int64_t row = table.Find(name);
  // The exact spelling wins: with lower set, "Apple" falls back to "apple" only when no row is
  // named "Apple".
  if (row < 0 && lower) row = table.Find(LowerAscii(name));
  return row;
}

bool ResolveTerms(const VectorTable& table, const std::vector<Term>& terms, bool lower,
                  ResolvedQuery* out, std::string* error) {
  // After a failure, rows and signs hold just the terms before the bad one, and unknown stays
  // empty for a zero vector, which tells the two failures apart.
  out->rows.clear();
  out->signs.clear();
  out->unknown.clear();
  for (const Term& term : terms) {
    int64_t row = FindName(table, term.name, lower);
    if (row < 0) {
      *error = "unknown name '" + Printable(term.name) + "'";
      out->unknown = term.name;
      return false;
    }
    if (table.zero[row]) {
      *error = "'" + Printable(term.name) + "' has a zero vector";
      return false;
    }
    out->rows.push_back(row);
    out->signs.push_back(term.sign);
  }
  return true;
}

bool QueryVector(const VectorTable& table, const ResolvedQuery& query, float* vector) {
  // Clears the full stride, not just dim, because Dot below also reads the floats past dim.
  for (int i = 0; i < table.stride; i++) vector[i] = 0;
  for (size_t t = 0; t < query.rows.size(); t++) {
    const float* row = table.Row(query.rows[t]);
    float sign = static_cast<float>(query.signs[t]);
    for (int i = 0; i < table.dim; i++) vector[i] += sign * row[i];
  }
  float norm2 = Dot(vector, vector, table.stride);
  // The negated comparison also rejects a NaN norm. The limit applies to the squared length, so a
  // sum no longer than about 1e-6 counts as cancelled out.
  if (!(norm2 > 1e-12f)) return false;
  float scale = 1.0f / std::sqrt(norm2);
  for (int i = 0; i < table.dim; i++) vector[i] *= scale;
  return true;
}

}  // namespace lumora::query
