/*
 * Scores analogy questions "a is to b as c is to d" by searching the vector table for the row that
 * best completes a, b and c, and counting how often it is d. Questions are first resolved to row
 * numbers, and those that cannot be answered drop out. The rest are scored in blocks against
 * blocks of rows, with two formulas sharing the same dot products. The counts gather per section,
 * are summed into a total and end up as a tab-separated table.
 */
#include "query/analogies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "query/expression.h"
#include "query/search.h"
#include "query/similarity.h"
#include "query/tsv.h"

namespace lumora::query {

namespace {

// Together these bound the score buffers: 256 * 2048 floats, or 2 MiB, for each of a, b and c,
// however large the table is.
constexpr int kQuestionBlock = 256;
constexpr int64_t kRowBlock = 2048;

// A question whose four names all resolved to usable rows; section indexes the list of section
// scores.
struct Covered {
  int64_t a, b, c, d;
  int section;
};

// Row -1 means nothing was offered yet, so the first offer is taken whatever its score. Later ones
// must be strictly better, and as rows arrive in ascending order, a tie goes to the lower row.
struct BestRow {
  int64_t row = -1;
  float score = 0;
  void Offer(int64_t r, float s) {
    if (row < 0 || s > score) {
      row = r;
      score = s;
    }
  }
};

}  // namespace

AnalogyScores ScoreAnalogies(const VectorTable& table, const Questions& questions,
                             long long restrict_rows, unsigned kinds, bool lower) {
  // A restriction of zero or less, or one not below the table's row count, means the whole table.
  const int64_t limit = restrict_rows > 0 && restrict_rows < table.rows ? restrict_rows : table.rows;
  std::vector<SectionScore> sections(questions.sections.size());
  for (size_t i = 0; i < sections.size(); i++) sections[i].name = questions.sections[i];
  std::vector<Covered> covered;
  for (const Question& q : questions.questions) {
    sections[q.section].questions++;
    int64_t rows[4] = {FindName(table, q.a, lower), FindName(table, q.b, lower),
                       FindName(table, q.c, lower), FindName(table, q.d, lower)};
    bool ok = true;
    // d is held to the limit too: a row outside the search could not be found, so the question
    // counts as uncovered instead of wrong.
    for (int64_t r : rows) ok = ok && r >= 0 && r < limit && !table.zero[r];
    if (ok) covered.push_back({rows[0], rows[1], rows[2], rows[3], q.section});
  }

  const size_t stride = static_cast<size_t>(table.stride);
  auto a = AllocateFloats(stride * kQuestionBlock);
  auto b = AllocateFloats(stride * kQuestionBlock);
  auto c = AllocateFloats(stride * kQuestionBlock);
  auto sa = AllocateFloats(static_cast<size_t>(kQuestionBlock * kRowBlock));
  auto sb = AllocateFloats(static_cast<size_t>(kQuestionBlock * kRowBlock));
  auto sc = AllocateFloats(static_cast<size_t>(kQuestionBlock * kRowBlock));
  for (size_t start = 0; start < covered.size(); start += kQuestionBlock) {
    const int n = static_cast<int>(std::min<size_t>(kQuestionBlock, covered.size() - start));
    for (int q = 0; q < n; q++) {
      const Covered& cq = covered[start + q];
      // Packs the scattered question rows one stride apart, so that one multiplication serves the
      // whole block.
      memcpy(a.get() + q * stride, table.Row(cq.a), stride * sizeof(float));
      memcpy(b.get() + q * stride, table.Row(cq.b), stride * sizeof(float));
      memcpy(c.get() + q * stride, table.Row(cq.c), stride * sizeof(float));
    }
    std::vector<BestRow> add(n), mul(n);
    for (int64_t first = 0; first < limit; first += kRowBlock) {
      const int64_t m = std::min(kRowBlock, limit - first);
      MultiplyTransposed(a.get(), n, table.Row(first), m, table.stride, sa.get());
      MultiplyTransposed(b.get(), n, table.Row(first), m, table.stride, sb.get());
      MultiplyTransposed(c.get(), n, table.Row(first), m, table.stride, sc.get());
      for (int q = 0; q < n; q++) {
        const Covered& cq = covered[start + q];
        // Scores lie m apart, not kRowBlock: with 5000 rows the last block has m = 904, and
        // question 2 starts at 1808.
        const float* xa = sa.get() + q * m;
        const float* xb = sb.get() + q * m;
        const float* xc = sc.get() + q * m;
        for (int64_t i = 0; i < m; i++) {
          int64_t row = first + i;
          // The question's own words are skipped because b - a + c usually lies closest to b or c.
          if (row == cq.a || row == cq.b || row == cq.c || table.zero[row] ||
              !(kinds & KindBit(table.kinds[row]))) {
            continue;
          }
          // Equals the row's dot product with b - a + c, without building that vector.
          add[q].Offer(row, xb[i] - xa[i] + xc[i]);
          // Shifts cosines from -1..1 to 0..1, so two negative ones cannot multiply into a high
          // score; 0.001 keeps the divisor off zero. Cosines 0.2, 0.6, 0.8 become 0.6, 0.8, 0.9
          // and score 0.72 / 0.601, about 1.198.
          float pa = (xa[i] + 1) * 0.5f, pb = (xb[i] + 1) * 0.5f, pc = (xc[i] + 1) * 0.5f;
          mul[q].Offer(row, pb * pc / (pa + 0.001f));
        }
      }
    }
    for (int q = 0; q < n; q++) {
      const Covered& cq = covered[start + q];
      SectionScore& section = sections[cq.section];
      section.covered++;
      if (add[q].row == cq.d) section.add_correct++;
      if (mul[q].row == cq.d) section.mul_correct++;
    }
  }

  AnalogyScores scores;
  scores.total.name = "all";
  for (const SectionScore& s : sections) {
    if (s.questions == 0) continue;
    scores.sections.push_back(s);
    // Totals add up counts, so large sections weigh more than they would in a mean of section
    // accuracies.
    scores.total.questions += s.questions;
    scores.total.covered += s.covered;
    scores.total.add_correct += s.add_correct;
    scores.total.mul_correct += s.mul_correct;
  }
  return scores;
}

int RunAnalogies(Session* s, const std::string& path) {
  Malformed malformed;
  Questions questions = ReadQuestions(path, &malformed);
  std::string note = MalformedNote(path, malformed);
  // Goes to the error stream, keeping the table on the output stream parseable; the run carries on
  // with the questions that were read.
  if (!note.empty()) fprintf(s->err, "lumora-query: %s\n", note.c_str());
  // Analogy sets are made of words: a synset that is nearly its lemma's
  // vector would otherwise win many a question the word would get right.
  unsigned kinds = s->options.kinds_given ? s->options.kinds : KindBit(RowKind::kWord);
  AnalogyScores scores = ScoreAnalogies(s->table, questions, s->options.restrict_rows, kinds, s->options.lower);
  // Accuracy is over covered questions only; with none covered it is NaN, which keeps "no data"
  // apart from 0.
  auto accuracy = [](long long correct, long long covered) {
    return TsvNumber(covered > 0 ? static_cast<double>(correct) / static_cast<double>(covered)
                                 : std::nan(""));
  };
  fprintf(s->out, "section\tquestions\tcovered\t3cosadd\t3cosmul\n");
  scores.sections.push_back(scores.total);
  for (const SectionScore& sec : scores.sections) {
    fprintf(s->out, "%s\t%lld\t%lld\t%s\t%s\n", sec.name.empty() ? "-" : TsvField(sec.name).c_str(),
            sec.questions, sec.covered, accuracy(sec.add_correct, sec.covered).c_str(),
            accuracy(sec.mul_correct, sec.covered).c_str());
  }
  return 0;
}

}  // namespace lumora::query
