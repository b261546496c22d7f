/*
 * Answers queries on an open session and hands back plain structs and strings. Neighbours,
 * similarity and the evaluations call the query functions directly and copy their results. Opening
 * a session, listing senses and plotting are actions that print, so their streams are caught in
 * memory and the text is parsed or passed on as an error. The calls share the session's options: a
 * search or plot writes the ones it needs first, and some of them keep their value afterwards.
 */
#include "query_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "query/analogies.h"
#include "query/expression.h"
#include "query/neighbours.h"
#include "query/plot.h"
#include "query/row_kind.h"
#include "query/search.h"
#include "query/similarity.h"
#include "query/simd.h"
#include "query/word_lists.h"

namespace lumora::python {

using query::Candidate;
using query::RowFilter;

namespace {

// What an action of the program prints, caught in memory.
struct Captured {
  // Points the session's two streams at memory for as long as this object lives. The session must
  // outlive it, because closing writes to the session again.
  explicit Captured(query::Session* s) : session(s) {
    out = open_memstream(&out_text, &out_size);
    err = open_memstream(&err_text, &err_size);
    if (!out || !err) Fail("cannot open a memory stream");
    session->out = out;
    session->err = err;
  }
  // Runs on exceptions too, so the session is not left with closed streams. The buffers come from
  // open_memstream, which leaves freeing them to the caller, and that may happen only after
  // fclose.
  ~Captured() {
    Close();
    free(out_text);
    free(err_text);
  }
  // May be called repeatedly: the null pointers make a second call skip fclose, so Out and then
  // Err both work. Nothing can be captured after the first call, since the session is back on
  // stdout and stderr.
  void Close() {
    if (out) fclose(out);
    if (err) fclose(err);
    out = err = nullptr;
    session->out = stdout;
    session->err = stderr;
  }
  std::string Out() {
    // The buffer pointer and size are dependable only after a flush or close, so the stream is
    // closed before they are read.
    Close();
    return out_text ? std::string(out_text, out_size) : "";
  }
  // The first line of the error stream without the program's prefix.
  std::string Err() {
    Close();
    std::string text = err_text ? std::string(err_text, err_size) : "";
    const std::string prefix = "lumora-query: ";
    // Only a prefix at the very start is cut: "lumora-query: no such row\n" becomes "no such row".
    // Without the prefix the text stays as it is, apart from the trailing line feeds.
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  query::Session* session;
  FILE* out = nullptr;
  FILE* err = nullptr;
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0, err_size = 0;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  // Empty text gives no parts, but empty fields inside a text are kept: "a,,b" gives "a", "", "b",
  // and "a," gives "a", "".
  if (text.empty()) return parts;
  size_t at = 0;
  for (;;) {
    size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return parts;
}

// Copies names and kinds out of the table by row number, keeping the order of the candidates.
std::vector<Neighbour> Named(const query::Session& s, const std::vector<Candidate>& found) {
  std::vector<Neighbour> out;
  for (const Candidate& c : found)
    out.push_back({std::string(s.table.Name(c.row)), query::KindName(s.table.kinds[c.row]), c.score});
  return out;
}

// The unit query vector and answer filter of the terms, as -neighbours
// makes them.
RowFilter Prepare(query::Session* s, const std::vector<query::Term>& terms, float* vector) {
  // The vector must have room for table.stride floats. Callers set kinds and exclude_own in the
  // options first, because FilterFor is given only the session and the resolved rows.
  query::ResolvedQuery resolved;
  std::string error;
  if (!query::ResolveTerms(s->table, terms, s->options.lower, &resolved, &error)) Fail("%s", error.c_str());
  if (!query::QueryVector(s->table, resolved, vector)) Fail("the terms cancel out");
  return query::FilterFor(s, resolved.rows);
}

}  // namespace

std::unique_ptr<QuerySession> OpenQuerySession(const std::string& vectors, const std::string& wordnet) {
  auto q = std::make_unique<QuerySession>();
  query::QueryOptions options;
  options.vectors = vectors;
  options.wordnet = wordnet;
  // Declared after q, so it is destroyed first and puts the streams back while the session still
  // exists, also when opening fails.
  Captured captured(&q->session);
  query::OpenSession(options, &q->session);
  q->warnings = captured.Err();
  return q;
}

std::vector<Neighbour> MostSimilar(QuerySession* q, const std::vector<std::string>& positive,
                                   const std::vector<std::string>& negative, int topn, unsigned kinds,
                                   bool exclude_own) {
  query::Session* s = &q->session;
  s->options.kinds = kinds;
  s->options.exclude_own = exclude_own;
  std::vector<query::Term> terms;
  // Weight 1 adds a name to the query and -1 subtracts it; king and woman as positive with man as
  // negative ask for king - man + woman.
  for (const std::string& name : positive) terms.push_back({1, name});
  for (const std::string& name : negative) terms.push_back({-1, name});
  if (terms.empty()) Fail("no names to look for");
  auto vector = query::AllocateFloats(static_cast<size_t>(s->table.stride));
  RowFilter filter = Prepare(s, terms, vector.get());
  return Named(*s, query::TopK(s->table, vector.get(), topn, filter));
}

std::vector<std::vector<Neighbour>> MostSimilarBatch(QuerySession* q, const std::vector<std::string>& names,
                                                     int topn, unsigned kinds, bool exclude_own) {
  query::Session* s = &q->session;
  s->options.kinds = kinds;
  s->options.exclude_own = exclude_own;
  std::vector<std::vector<Neighbour>> out;
  if (names.empty()) return out;
  const size_t stride = static_cast<size_t>(s->table.stride);
  auto vectors = query::AllocateFloats(stride * names.size());
  std::vector<RowFilter> filters;
  // Query i fills the floats from i * stride, and filters[i] belongs to it: with a stride of 304,
  // query 2 starts at float 608. A name that does not resolve fails the whole batch before the
  // search starts.
  for (size_t i = 0; i < names.size(); i++)
    filters.push_back(Prepare(s, {{1, names[i]}}, vectors.get() + i * stride));
  auto found = query::TopKBatch(s->table, vectors.get(), static_cast<int>(names.size()), topn, filters);
  for (const auto& list : found) out.push_back(Named(*s, list));
  return out;
}

std::vector<SenseRow> Senses(QuerySession* q, const std::string& word) {
  query::Session* s = &q->session;
  Captured captured(s);
  int status = query::RunSenses(s, word);
  std::string text = captured.Out();
  // Out has already closed both streams, so the error text is complete here.
  if (status != 0) Fail("%s", captured.Err().c_str());
  std::vector<SenseRow> rows;
  for (const std::string& line : Split(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    // rank, name, kind, cosine, lemmas, gloss, nearest words
    std::vector<std::string> f = Split(line, '\t');
    // Split keeps an empty last field, so a sense without nearest words still has seven fields and
    // is not dropped here.
    if (f.size() < 7) continue;
    SenseRow row;
    row.name = f[1];
    row.kind = f[2];
    // Read back from printed text, so the score has only the digits that were printed.
    row.score = std::strtof(f[3].c_str(), nullptr);
    row.lemmas = Split(f[4], ',');
    row.gloss = f[5];
    row.nearest = Split(f[6], ',');
    rows.push_back(std::move(row));
  }
  return rows;
}

float Similarity(QuerySession* q, const std::string& a, const std::string& b) {
  const query::VectorTable& t = q->session.table;
  int64_t ra = query::FindName(t, a, false), rb = query::FindName(t, b, false);
  // Both names are looked up before either is tested; when both are unknown, the message names a.
  if (ra < 0) Fail("unknown name '%s'", Printable(a).c_str());
  if (rb < 0) Fail("unknown name '%s'", Printable(b).c_str());
  return query::Dot(t.Row(ra), t.Row(rb), t.stride);
}

PairScores EvaluateWordPairs(QuerySession* q, const std::string& path) {
  query::SimilarityScore sc = query::ScoreSimilarity(q->session.table, path, false);
  PairScores out;
  out.pairs = sc.pairs;
  out.found = sc.found;
  out.malformed = sc.malformed.lines;
  // With 200 pairs of which 150 are found this is 0.75. Without pairs it is NaN, which tells
  // "nothing to cover" from "nothing found".
  out.coverage = sc.pairs > 0 ? static_cast<double>(sc.found) / static_cast<double>(sc.pairs) : std::nan("");
  out.spearman = sc.spearman;
  out.pearson = sc.pearson;
  out.note = query::MalformedNote(path, sc.malformed);
  return out;
}

AnalogyResult EvaluateAnalogies(QuerySession* q, const std::string& path, long long restrict_rows) {
  query::Malformed malformed;
  query::Questions questions = query::ReadQuestions(path, &malformed);
  query::AnalogyScores scores = query::ScoreAnalogies(q->session.table, questions, restrict_rows, 7, false);
  AnalogyResult out;
  out.note = query::MalformedNote(path, malformed);
  // The total goes through the same loop as the sections and so ends up last in the result.
  scores.sections.push_back(scores.total);
  for (const query::SectionScore& sec : scores.sections) {
    auto accuracy = [&](long long correct) {
      // Divides by the covered questions, not by those asked: 20 questions, 16 covered and 12
      // correct give 0.75, not 0.6. A section with none covered gives NaN.
      return sec.covered > 0 ? static_cast<double>(correct) / static_cast<double>(sec.covered) : std::nan("");
    };
    out.sections.push_back({sec.name.empty() ? "-" : sec.name, sec.questions, sec.covered,
                            accuracy(sec.add_correct), accuracy(sec.mul_correct)});
  }
  return out;
}

std::string Plot(QuerySession* q, const std::string& word, int k) {
  query::Session* s = &q->session;
  // mkdtemp replaces the six X in place, so this has to be a writable array. Each call gets a new
  // folder, which keeps plots made at the same time from sharing a file.
  char folder[] = "/tmp/lumora-plot-XXXXXX";
  if (!mkdtemp(folder)) Fail("cannot make a folder for the plot in /tmp");
  const std::string svg = std::string(folder) + "/plot.svg";
  s->options.svg = svg;
  s->options.k = k;
  Captured captured(s);
  int status = query::RunPlot(s, word);
  std::string error = captured.Err();
  std::string text;
  if (status == 0) {
    std::ifstream in(svg, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
  }
  // The file goes first because rmdir removes only an empty folder. A failed status is raised
  // after this cleanup, with the message saved above.
  unlink(svg.c_str());
  rmdir(folder);
  s->options.k = 10;
  if (status != 0) Fail("%s", error.c_str());
  return text;
}

}  // namespace lumora::python
