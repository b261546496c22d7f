#include "query/neighbours.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "query/expression.h"
#include "query/line_reader.h"
#include "query/merged_neighbours.h"
#include "query/simd.h"
#include "query/suggestions.h"
#include "query/tsv.h"

namespace lumora::query {

namespace {

// A query made ready to answer, or the reason it cannot be.
struct Prepared {
  std::string text;
  std::string error;
  std::string unknown;  // the name that was not found
  RowFilter filter;
};

Prepared Prepare(Session* s, const std::string& text, float* vector) {
  Prepared p;
  p.text = text;
  std::vector<Term> terms = QueryTerms(s->table, text, s->options.lower, &p.error);
  if (terms.empty()) return p;
  ResolvedQuery resolved;
  if (!ResolveTerms(s->table, terms, s->options.lower, &resolved, &p.error)) {
    p.unknown = resolved.unknown;
    return p;
  }
  if (!QueryVector(s->table, resolved, vector)) {
    p.error = "the terms cancel out";
    return p;
  }
  p.filter = FilterFor(s, resolved.rows);
  return p;
}

void PrintAnswer(Session* s, const Prepared& p, const std::vector<Entry>& answer) {
  fprintf(s->out, "# %s\n", TsvField(p.text).c_str());
  for (size_t i = 0; i < answer.size(); i++) {
    fprintf(s->out, "%s\n", EntryLine(*s, static_cast<int>(i + 1), answer[i]).c_str());
  }
  fflush(s->out);
}

// The answer from the best rows found for the query: as they are, or with
// words and their own rows merged, which may need more of them.
std::vector<Entry> Answer(Session* s, const float* query, const RowFilter& filter, std::vector<Candidate> best) {
  const int k = s->options.k;
  if (MergesOwnRows(*s)) return NeighbourEntries(s, query, filter, k, std::move(best));
  std::vector<Entry> entries;
  for (const Candidate& c : best) entries.push_back(Entry{c, {}});
  return entries;
}

int Wanted(const Session& s) { return MergesOwnRows(s) ? CandidatesFor(s.options.k) : s.options.k; }

void PrintFailure(Session* s, const Prepared& p) {
  fflush(s->out);
  fprintf(s->err, "lumora-query: %s: %s\n", Printable(p.text).c_str(), p.error.c_str());
  fflush(s->err);
}

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

constexpr int kMaxBatch = 1024;

}  // namespace

int RunNeighbours(Session* s, const std::string& query) {
  auto vector = AllocateFloats(static_cast<size_t>(s->table.stride));
  Prepared p = Prepare(s, query, vector.get());
  if (!p.unknown.empty()) p.error += SuggestionFor(s->table, p.unknown, s->options.lower, 7);
  if (!p.error.empty()) Fail("%s: %s", Printable(p.text).c_str(), p.error.c_str());
  PrintAnswer(s, p, Answer(s, vector.get(), p.filter, TopK(s->table, vector.get(), Wanted(*s), p.filter)));
  return 0;
}

int RunQueryStream(Session* s, int fd) {
  const size_t stride = static_cast<size_t>(s->table.stride);
  auto vectors = AllocateFloats(stride * kMaxBatch);
  std::vector<Prepared> batch;
  LineReader reader;
  reader.fd = fd;
  bool prompt = isatty(fd) && isatty(2);
  std::string line;
  auto answer = [&] {
    // The good queries, packed, in one product.
    std::vector<RowFilter> filters;
    std::vector<size_t> good;
    auto packed = AllocateFloats(stride * batch.size());
    for (size_t i = 0; i < batch.size(); i++) {
      if (!batch[i].error.empty()) continue;
      memcpy(packed.get() + good.size() * stride, vectors.get() + i * stride, stride * sizeof(float));
      filters.push_back(batch[i].filter);
      good.push_back(i);
    }
    std::vector<std::vector<Candidate>> answers;
    if (good.size() == 1) {
      answers.push_back(TopK(s->table, packed.get(), Wanted(*s), filters[0]));
    } else {
      answers = TopKBatch(s->table, packed.get(), static_cast<int>(good.size()), Wanted(*s), filters);
    }
    size_t next = 0;
    for (size_t i = 0; i < batch.size(); i++) {
      if (batch[i].error.empty()) {
        PrintAnswer(s, batch[i], Answer(s, packed.get() + next * stride, filters[next], std::move(answers[next])));
        next++;
      } else {
        PrintFailure(s, batch[i]);
      }
    }
    batch.clear();
  };
  for (;;) {
    if (prompt && batch.empty()) {
      fputs("query> ", stderr);
      fflush(stderr);
    }
    // Wait only when nothing is waiting to be answered.
    if (!NextLine(&reader, batch.empty(), &line)) {
      if (!batch.empty()) {
        answer();
        continue;
      }
      break;
    }
    if (IsBlankLine(line)) continue;
    batch.push_back(Prepare(s, line, vectors.get() + batch.size() * stride));
    if (batch.size() == kMaxBatch) answer();
  }
  if (prompt) fputs("\n", stderr);
  return 0;
}

namespace {

// How -senses orders what it lists, said in each block's header.
constexpr const char* kSenseOrder = "by cosine to the word; last column: WordNet's sense number";

// The sense number WordNet gives the synset of `row` among the senses of
// `word` (its place among the word's synsets of that part of speech in the
// index file), or "-" when WordNet does not list it.
std::string SenseNumber(Session* s, const std::string& word, int64_t row) {
  std::string id = CanonicalId(SynsetIdOf(s->table.Name(row), s->table.kinds[row]));
  if (!IsWordNetId(id)) return "-";
  int number = 0;
  for (const std::string& listed : SynsetIdsOfLemma(&s->wordnet, word)) {
    if (listed.back() != id.back()) continue;
    number++;
    if (listed == id) return std::to_string(number);
  }
  return "-";
}

// The senses (or synsets) of `word`, each with its cosine to the word, its
// 5 nearest words and its sense number, best cosine first (ties in sense
// number order, then in table order), under `header`.
void PrintSenses(Session* s, const std::string& header, const std::string& word, int64_t word_row,
                 std::vector<int64_t> senses) {
  std::vector<Candidate> listed;
  std::vector<std::string> numbers;
  for (int64_t row : senses) {
    Candidate c{row, 0};
    if (word_row >= 0 && !s->table.zero[word_row] && !s->table.zero[row]) {
      c.score = Dot(s->table.Row(word_row), s->table.Row(row), s->table.stride);
    }
    listed.push_back(c);
    numbers.push_back(SenseNumber(s, word, row));
  }
  std::vector<size_t> order(senses.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  auto number_of = [&](size_t i) { return numbers[i] == "-" ? 1 << 30 : std::stoi(numbers[i]); };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (listed[a].score != listed[b].score) return listed[a].score > listed[b].score;
    return number_of(a) < number_of(b);
  });
  // The 5 nearest words of every sense in one product; the word itself and
  // its other senses are what is the same, not what is near.
  const size_t stride = static_cast<size_t>(s->table.stride);
  auto vectors = AllocateFloats(stride * senses.size());
  std::vector<RowFilter> filters;
  for (size_t i = 0; i < order.size(); i++) {
    memcpy(vectors.get() + i * stride, s->table.Row(senses[order[i]]), stride * sizeof(float));
    RowFilter f;
    f.kinds = KindBit(RowKind::kWord);
    if (word_row >= 0) f.excluded.push_back(word_row);
    filters.push_back(f);
  }
  auto nearest = TopKBatch(s->table, vectors.get(), static_cast<int>(senses.size()), 5, filters);
  fprintf(s->out, "# %s, %s\n", header.c_str(), kSenseOrder);
  for (size_t i = 0; i < order.size(); i++) {
    std::string line = NeighbourLine(*s, static_cast<int>(i + 1), listed[order[i]]) + "\t";
    for (size_t j = 0; j < nearest[i].size(); j++) {
      if (j > 0) line += ',';
      line += TsvField(s->table.Name(nearest[i][j].row));
    }
    fprintf(s->out, "%s\t%s\n", line.c_str(), numbers[order[i]].c_str());
  }
  fflush(s->out);
}

// A synset id, as -senses takes it: a WordNet id, or with -ids 1 any
// 12-byte name that the table holds as a synset or in a sense (not a word).
bool IsSynsetArgument(const Session& s, const std::string& text) {
  if (IsWordNetId(text)) return true;
  if (!s.options.any_ids || !IsSynsetId(text, true) || FindWord(s.table, text) >= 0) return false;
  std::string id = CanonicalId(text);
  return s.relations.synset_row.count(id) > 0 || s.relations.senses_of_id.count(id) > 0;
}

// The lemmas of a synset: WordNet's, then the words of the table's senses of
// it, each once.
std::vector<std::string> LemmasOf(Session* s, const std::string& id) {
  std::vector<std::string> lemmas;
  SynsetLabel label;
  if (LookupSynset(s->wordnet, id, &label)) lemmas = label.lemmas;
  auto senses = s->relations.senses_of_id.find(CanonicalId(id));
  if (senses != s->relations.senses_of_id.end()) {
    for (int64_t row : senses->second) lemmas.emplace_back(SenseWordOf(s->table.Name(row), RowKind::kSense));
  }
  std::vector<std::string> once;
  for (const std::string& lemma : lemmas) {
    if (std::find(once.begin(), once.end(), lemma) == once.end()) once.push_back(lemma);
  }
  return once;
}

// -senses ID: the senses of each of the synset's lemmas, one block each.
int RunSensesOfSynset(Session* s, const std::string& id) {
  std::vector<std::string> lemmas = LemmasOf(s, id);
  if (lemmas.empty()) {
    Fail("unknown synset '%s': not in WordNet (%s) nor in a sense of %s", Printable(id).c_str(),
         s->options.wordnet.c_str(), s->table.path.c_str());
  }
  bool printed = false;
  for (const std::string& lemma : lemmas) {
    std::vector<int64_t> senses = SensesOfWord(s->table, s->relations, &s->wordnet, lemma);
    if (senses.empty()) continue;
    PrintSenses(s, "senses of " + TsvField(lemma) + ", a lemma of " + TsvField(id), lemma,
                FindWord(s->table, lemma), senses);
    printed = true;
  }
  if (!printed) {
    std::string joined;
    for (const std::string& lemma : lemmas) joined += (joined.empty() ? "" : ", ") + Printable(lemma);
    fprintf(s->err, "lumora-query: no senses or synsets of the lemmas of %s (%s) in %s\n", Printable(id).c_str(),
            joined.c_str(), s->table.path.c_str());
  }
  return 0;
}

}  // namespace

int RunSenses(Session* s, const std::string& word) {
  if (IsSynsetArgument(*s, word)) return RunSensesOfSynset(s, word);
  std::vector<int64_t> senses = SensesOfWord(s->table, s->relations, &s->wordnet, word);
  int64_t word_row = FindWord(s->table, word);
  if (senses.empty()) {
    if (word_row < 0) {
      Fail("unknown word '%s'%s", Printable(word).c_str(),
           SuggestionFor(s->table, word, true, KindBit(RowKind::kWord)).c_str());
    }
    fprintf(s->err, "lumora-query: no senses or synsets of '%s' in %s\n", Printable(word).c_str(),
            s->table.path.c_str());
    return 0;
  }
  PrintSenses(s, "senses of " + TsvField(word), word, word_row, senses);
  return 0;
}

}  // namespace lumora::query
