/*
 * Opens what the actions share and turns its rows into filters and output lines. OpenSession fills
 * the Session in order: options, table, WordNet, then the relations, which are built from the
 * loaded table. FilterFor prepares a search on that state, and NeighbourLine prints one answer
 * with the columns from LabelColumns.
 */
#include "query/session.h"

#include <cstdio>

#include "query/tsv.h"

namespace lumora::query {

void OpenSession(const QueryOptions& options, Session* s) {
  s->options = options;
  LoadOptions load;
  load.any_ids = options.any_ids;
  load.threads = options.threads;
  s->table = LoadVectors(options.vectors, load);
  for (const std::string& w : s->table.warnings) fprintf(s->err, "lumora-query: %s\n", w.c_str());
  s->wordnet = OpenWordNet(options.wordnet);
  s->relations = BuildRelations(s->table);
  // Said once, and only when the table holds WordNet ids (of the part of
  // speech whose data file is at fault).
  bool faults = !s->wordnet.available || !s->wordnet.index_faults.empty();
  for (const std::string& fault : s->wordnet.data_faults) faults = faults || !fault.empty();
  bool has_ids = false, has_pos[wordnet::kPosCount] = {};
  // Names are scanned only when there is a fault to report.
  for (int64_t r = 0; faults && r < s->table.rows; r++) {
    std::string_view id = s->table.kinds[r] == RowKind::kWord ? "" : SynsetIdOf(s->table.Name(r), s->table.kinds[r]);
    // With any_ids a synset id may be any 12 bytes, so the form is checked before byte 11 is read
    // as a part of speech.
    if (IsWordNetId(id)) has_ids = has_pos[wordnet::PosOfLetter(id[11])] = true;
  }
  if (has_ids && !s->wordnet.available)
    fprintf(s->err, "lumora-query: no WordNet data in %s; WordNet ids are shown without labels\n",
            options.wordnet.c_str());
  for (int p = 0; p < wordnet::kPosCount; p++)
    if (has_pos[p] && !s->wordnet.data_faults[p].empty())
      fprintf(s->err, "lumora-query: %s\n", s->wordnet.data_faults[p].c_str());
  if (has_ids)
    for (const std::string& fault : s->wordnet.index_faults) fprintf(s->err, "lumora-query: %s\n", fault.c_str());
}

std::string LabelColumns(const Session& s, int64_t row) {
  RowKind kind = s.table.kinds[row];
  SynsetLabel label;
  if (kind == RowKind::kWord || !LookupSynset(s.wordnet, SynsetIdOf(s.table.Name(row), kind), &label)) {
    // Unlabelled rows still get both tabs, so every line has the same number of columns.
    return "\t\t";
  }
  std::string out = "\t";
  for (size_t i = 0; i < label.lemmas.size(); i++) {
    if (i > 0) out += ',';
    out += label.lemmas[i];
  }
  out += '\t';
  out += label.gloss;
  return out;
}

RowFilter FilterFor(Session* s, const std::vector<int64_t>& rows) {
  RowFilter filter;
  filter.kinds = s->options.kinds;
  for (int64_t row : rows) {
    if (s->options.exclude_own) {
      std::vector<int64_t> own = OwnRows(s->table, s->relations, &s->wordnet, row);
      filter.excluded.insert(filter.excluded.end(), own.begin(), own.end());
    } else {
      filter.excluded.push_back(row);
    }
  }
  // Allows searches this list by bisection, so it must be sorted. Terms may repeat, and their own
  // rows may overlap, so duplicates are dropped too.
  SortUnique(&filter.excluded);
  return filter;
}

std::string NeighbourLine(const Session& s, int rank, const Candidate& c) {
  char cosine[32];
  snprintf(cosine, sizeof cosine, "%.4f", c.score);
  std::string line = std::to_string(rank) + "\t" + TsvField(s.table.Name(c.row)) + "\t" +
                     KindName(s.table.kinds[c.row]) + "\t" + cosine;
  // No tab is added here because LabelColumns starts with one. A word row ends up as rank, name,
  // "word" and cosine, such as 0.8000, followed by two empty columns.
  return line + LabelColumns(s, c.row);
}

}  // namespace lumora::query
