/*
 * Builds neighbour lists in which a word and the rows OwnRows gives for it share one entry instead
 * of taking several places. NeighbourEntries gets candidates from TopK, MergeOwnRows folds them
 * into entries, and the search is repeated with a larger count while fewer than k entries result
 * and rows remain. EntryLine then formats an entry together with the rows it took in.
 */
#include "query/merged_neighbours.h"

#include <algorithm>
#include <cstdio>

#include "query/tsv.h"

namespace lumora::query {

namespace {

bool IsWord(const Session& s, int64_t row) { return s.table.kinds[row] == RowKind::kWord; }

bool Contains(const std::vector<int64_t>& sorted, int64_t row) {
  return std::binary_search(sorted.begin(), sorted.end(), row);
}

}  // namespace

bool MergesOwnRows(const Session& s) {
  const unsigned others = KindBit(RowKind::kSynset) | KindBit(RowKind::kSense);
  bool has_others = !s.relations.synset_row.empty() || !s.relations.senses_of_id.empty();
  return (s.options.kinds & KindBit(RowKind::kWord)) && (s.options.kinds & others) && has_others;
}

// Asks for more than k because merging uses candidates up: k = 10 starts with 28.
int CandidatesFor(int k) { return 2 * k + 8; }

std::vector<Entry> MergeOwnRows(Session* s, const std::vector<Candidate>& candidates, int k) {
  std::vector<Entry> entries;
  std::vector<std::vector<int64_t>> own;  // of each word entry's head (sorted); empty for the others
  for (const Candidate& c : candidates) {
    // Once k entries stand, later candidates are dropped, even those that an existing entry would
    // have taken in.
    if (static_cast<int>(entries.size()) == k) break;
    if (IsWord(*s, c.row)) {
      // The word takes in the entries of its own rows placed so far.
      std::vector<int64_t> mine = OwnRows(s->table, s->relations, &s->wordnet, c.row);
      Entry entry{c, {}};
      size_t at = entries.size();
      // The first own row found fixes the place the word takes over; further ones are erased, from
      // own as well, since both vectors share their indexes. With entries S1, X, S2 and a word
      // owning S1 and S2, the result is the word, then X.
      for (size_t i = 0; i < entries.size();) {
        if (!IsWord(*s, entries[i].head.row) && Contains(mine, entries[i].head.row)) {
          entry.merged.push_back(entries[i].head);
          at = std::min(at, i);
          if (i != at) {
            entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
            own.erase(own.begin() + static_cast<ptrdiff_t>(i));
            continue;
          }
        }
        i++;
      }
      if (at == entries.size()) {
        entries.push_back(std::move(entry));
        own.push_back(std::move(mine));
      } else {
        entries[at] = std::move(entry);
        own[at] = std::move(mine);
      }
      continue;
    }
    // A row owned by several listed words joins the first of them in the list.
    size_t word = 0;
    while (word < entries.size() && !(IsWord(*s, entries[word].head.row) && Contains(own[word], c.row))) word++;
    if (word < entries.size()) {
      entries[word].merged.push_back(c);
    } else {
      entries.push_back(Entry{c, {}});
      own.emplace_back();
    }
  }
  return entries;
}

std::vector<Entry> NeighbourEntries(Session* s, const float* query, const RowFilter& filter, int k,
                                    std::vector<Candidate> first) {
  // A non-empty first must come from a search for this many rows with the same query and filter,
  // since a shorter list is taken below to mean that no more rows exist.
  int asked = CandidatesFor(k);
  std::vector<Candidate> candidates = std::move(first);
  if (candidates.empty()) candidates = TopK(s->table, query, asked, filter);
  for (;;) {
    std::vector<Entry> entries = MergeOwnRows(s, candidates, k);
    // Fewer candidates than asked for: there are no more rows to answer.
    if (static_cast<int>(entries.size()) == k || static_cast<int>(candidates.size()) < asked) return entries;
    if (asked >= s->table.rows) return entries;
    // Doubles in 64 bits before capping at the table size, so the count cannot overflow int on the
    // way.
    asked = static_cast<int>(std::min<int64_t>(2LL * asked, s->table.rows));
    candidates = TopK(s->table, query, asked, filter);
  }
}

std::string EntryLine(const Session& s, int rank, const Entry& entry) {
  std::string line = NeighbourLine(s, rank, entry.head);
  if (entry.merged.empty()) return line;
  if (IsWord(s, entry.head.row)) {
    for (const Candidate& m : entry.merged) {
      std::string labels = LabelColumns(s, m.row);
      if (labels == "\t\t") continue;
      // The word's own label columns are empty: they take its synset's.
      line.resize(line.size() - 2);
      line += labels;
      break;
    }
  }
  // This extra column appears only on entries that took in rows, as name and cosine pairs
  // separated by commas.
  line += '\t';
  for (size_t i = 0; i < entry.merged.size(); i++) {
    char cosine[32];
    snprintf(cosine, sizeof cosine, " %.4f", entry.merged[i].score);
    if (i > 0) line += ',';
    line += TsvField(s.table.Name(entry.merged[i].row)) + cosine;
  }
  return line;
}

}  // namespace lumora::query
