/*
 * Builds the hint added to a failed name lookup. A lower-case match is tried first; failing that,
 * one scan over the table keeps the rows tied at the smallest edit distance. That distance also
 * caps the later comparisons, so they can stop early.
 */
#include "query/suggestions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "query/search.h"
#include "query/wordnet.h"

namespace lumora::query {

namespace {

// Names this far apart in length are never offered, nor names more edits
// away than a short name can bear.
constexpr size_t kLengthSlack = 2;
constexpr size_t kMaxOffered = 3;

// "bank" bears one edit, "river" two.
int LimitFor(std::string_view name) { return name.size() <= 4 ? 1 : 2; }

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

int EditDistance(std::string_view a, std::string_view b, int limit) {
  const size_t n = a.size(), m = b.size();
  // Each edit changes the length by at most one, so a larger gap already exceeds the limit.
  if ((n > m ? n - m : m - n) > static_cast<size_t>(limit)) return limit + 1;
  // Three rows of the table: the one before last for the swaps.
  std::vector<int> before(m + 1), last(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; j++) last[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; i++) {
    row[0] = static_cast<int>(i);
    int best = row[0];
    for (size_t j = 1; j <= m; j++) {
      int cost = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
      best = std::min(best, row[j]);
    }
    // Later rows cannot come back under the limit: a swap reaches back two rows, but that row's
    // minimum is at least `limit` here, and the swap adds one.
    if (best > limit) return limit + 1;
    before.swap(last);
    // `row` now holds the oldest row, which the next pass overwrites.
    last.swap(row);
  }
  return std::min(last[m], limit + 1);
}

std::string SuggestionFor(const VectorTable& table, std::string_view name, bool lower, unsigned kinds) {
  if (!lower) {
    std::string folded = LowerAscii(name);
    int64_t row = folded != name ? table.Find(folded) : -1;
    if (row >= 0 && (kinds & KindBit(table.kinds[row]))) {
      return "; did you mean '" + Printable(folded) + "'? (-lower 1 looks names up in lower case)";
    }
  }
  const int limit = LimitFor(name);
  int best = limit + 1;
  std::vector<int64_t> nearest;  // at distance `best`, in table order
  for (int64_t row = 0; row < table.rows; row++) {
    std::string_view candidate = table.Name(row);
    size_t gap = candidate.size() > name.size() ? candidate.size() - name.size() : name.size() - candidate.size();
    if (gap > kLengthSlack || !(kinds & KindBit(table.kinds[row]))) continue;
    // Capping at `best` still tells ties exactly; anything farther comes back as one more than the
    // cap.
    int distance = EditDistance(name, candidate, std::min(best, limit));
    // While nothing is found, `best` is limit + 1, which a failed comparison would tie; the first
    // test rejects it.
    if (distance > limit || distance > best) continue;
    if (distance < best) {
      best = distance;
      nearest.clear();
    }
    if (nearest.size() < kMaxOffered) nearest.push_back(row);
  }
  if (nearest.empty()) return "";
  std::string out = "; did you mean ";
  for (size_t i = 0; i < nearest.size(); i++) {
    if (i > 0) out += i + 1 == nearest.size() ? " or " : ", ";
    out += "'" + Printable(table.Name(nearest[i])) + "'";
  }
  return out + "?";
}

}  // namespace lumora::query
