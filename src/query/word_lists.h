#pragma once

// The evaluation files: word pairs with a score ("a b score") and analogy
// questions ("a b c d", grouped by ": section" lines). Blank lines and lines
// starting with '#' are skipped; other lines that do not fit are counted and
// the first of them remembered, never fatal.

#include <string>
#include <vector>

namespace lumora::query {

struct ScoredPair {
  std::string a, b;
  double score = 0;
};

struct Malformed {
  long long lines = 0;
  long long first_line = 0;
  void Add(long long line) {
    if (lines++ == 0) first_line = line;
  }
};

// Fails with a message naming the file when it cannot be read.
std::vector<ScoredPair> ReadPairs(const std::string& path, Malformed* malformed);

struct Question {
  std::string a, b, c, d;
  int section = 0;  // index into the section names
};

struct Questions {
  std::vector<std::string> sections;  // the first one "" for questions before any ": " line
  std::vector<Question> questions;
};

Questions ReadQuestions(const std::string& path, Malformed* malformed);

// "FILE: N malformed lines (first: line L)", or empty when there are none.
std::string MalformedNote(const std::string& path, const Malformed& malformed);

}  // namespace lumora::query
