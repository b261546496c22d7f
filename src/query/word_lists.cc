/*
 * Reads the two kinds of evaluation file into vectors of owned strings. ForEachEntry checks and
 * maps a file and passes on the lines that carry data; each reader splits such a line with Fields
 * and either stores it or adds its number to the caller's Malformed. A file that cannot be read
 * ends in Fail, whereas a bad line only adds to the count, which MalformedNote later turns into a
 * message.
 */
#include "query/word_lists.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>

#include "base/error.h"
#include "base/file_checks.h"
#include "base/mapped_file.h"

namespace lumora::query {

namespace {

// Runs of blanks and tabs count as one separator, so no field is empty. The fields are views into
// `line` and last no longer than its bytes.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') j++;
    if (j > i) fields.push_back(line.substr(i, j - i));
    i = j;
  }
  return fields;
}

// Calls `visit(line_number, line)` for every line that is not blank or a
// comment, without its line feed, carriage return and trailing blanks.
template <typename Visit>
void ForEachEntry(const std::string& path, const char* what, Visit visit) {
  // A pipe would be mapped as empty, or block the run for good.
  CheckInputFile(path, what, false);
  MappedFile file;
  if (!TryMapFile(path, true, &file)) Fail("cannot read the %s %s: %s", what, path.c_str(), strerror(errno));
  ForEachLine(file.bytes(), [&](long long number, std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    size_t first = line.find_first_not_of(" \t");
    // Only a '#' that opens the line makes a comment; later on it belongs to a field, so "a b 3 #
    // note" has five fields and is malformed as a pair.
    if (first == std::string_view::npos || line[first] == '#') return;
    visit(number, line);
  });
}

bool ParseScore(std::string_view field, double* out) {
  const char* first = field.data();
  const char* last = first + field.size();
  // from_chars takes a minus sign but no plus sign, so the plus is skipped by hand.
  if (first != last && *first == '+') first++;
  auto [ptr, ec] = std::from_chars(first, last, *out);
  // The whole field must be used up, which rejects "3.5x". from_chars also reads "inf" and "nan",
  // hence the test for a finite value.
  return ec == std::errc() && ptr == last && std::isfinite(*out);
}

}  // namespace

std::vector<ScoredPair> ReadPairs(const std::string& path, Malformed* malformed) {
  std::vector<ScoredPair> pairs;
  ForEachEntry(path, "pairs file", [&](long long number, std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    double score;
    if (f.size() != 3 || !ParseScore(f[2], &score)) {
      malformed->Add(number);
      return;
    }
    // The names are copied because the fields point into a mapping that is local to ForEachEntry.
    pairs.push_back({std::string(f[0]), std::string(f[1]), score});
  });
  return pairs;
}

Questions ReadQuestions(const std::string& path, Malformed* malformed) {
  Questions q;
  // Questions before the first section line need an index too; with this entry in place the last
  // section is always size - 1, starting at 0.
  q.sections.push_back("");
  ForEachEntry(path, "questions file", [&](long long number, std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    // The colon must be a field of its own: ": capitals" opens a section, while ":capitals" is a
    // line of one field and malformed. After a malformed section line, questions still go to the
    // section before it.
    if (!f.empty() && f[0] == ":") {
      if (f.size() != 2) {
        malformed->Add(number);
        return;
      }
      q.sections.emplace_back(f[1]);
      return;
    }
    if (f.size() != 4) {
      malformed->Add(number);
      return;
    }
    q.questions.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                           static_cast<int>(q.sections.size()) - 1});
  });
  return q;
}

std::string MalformedNote(const std::string& path, const Malformed& malformed) {
  if (malformed.lines == 0) return "";
  return path + ": " + std::to_string(malformed.lines) + " malformed line" +
         (malformed.lines > 1 ? "s" : "") + " (first: line " + std::to_string(malformed.first_line) + ")";
}

}  // namespace lumora::query
