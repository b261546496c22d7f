#pragma once

// Analogy questions "a b c d" (a is to b as c is to d): the answer is the row
// that scores best, the question's own three rows left out, by
//   3CosAdd: cos(x, b) - cos(x, a) + cos(x, c)
//   3CosMul: cos'(x, b) cos'(x, c) / (cos'(x, a) + 0.001), cos' = (cos + 1) / 2
// (cosines shifted to [0, 1], so that the product keeps its meaning). Only
// the first `restrict` rows take part, as in the usual evaluations: a
// question with a name beyond them is not covered.

#include <string>
#include <vector>

#include "query/session.h"
#include "query/word_lists.h"

namespace lumora::query {

struct SectionScore {
  std::string name;
  long long questions = 0;
  long long covered = 0;
  long long add_correct = 0;
  long long mul_correct = 0;
};

struct AnalogyScores {
  std::vector<SectionScore> sections;  // in file order, those with questions
  SectionScore total;
};

AnalogyScores ScoreAnalogies(const VectorTable& table, const Questions& questions,
                             long long restrict_rows, unsigned kinds, bool lower);

int RunAnalogies(Session* session, const std::string& path);

}  // namespace lumora::query
