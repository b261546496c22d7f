#pragma once

// A list of neighbours in which a word and its own synsets or senses (as
// OwnRows tells them) that both make the list are one entry: the word, at
// the place of the first of them, with the others beside it. Trained with
// the default settings they are nearly the same vector, and as rows of
// their own they would fill half of every list.

#include <string>
#include <vector>

#include "query/search.h"
#include "query/session.h"

namespace lumora::query {

struct Entry {
  Candidate head;                  // the word, or a row merged with none
  std::vector<Candidate> merged;   // its synsets and senses in the list, best first
};

// Whether the answers may hold both words and synsets or senses: only then
// is there anything to merge.
bool MergesOwnRows(const Session& session);

// The first `k` entries made from `candidates` (best first). A row merges
// only with one that came before it in the list as it forms, so that both
// are within the first `k` entries.
std::vector<Entry> MergeOwnRows(Session* session, const std::vector<Candidate>& candidates, int k);

// How many candidates to ask for so that `k` entries are likely to be made.
int CandidatesFor(int k);

// The first `k` entries for one query vector, asking for more candidates
// while merging left fewer than `k` entries and more rows could answer;
// `first` holds the CandidatesFor(k) best rows when the caller has them.
std::vector<Entry> NeighbourEntries(Session* session, const float* query, const RowFilter& filter, int k,
                                    std::vector<Candidate> first);

// The entry's TSV line: that of its head, and for a merged word the label
// columns of its first merged WordNet row and a seventh column of the
// merged rows, "name cosine" joined by ','.
std::string EntryLine(const Session& session, int rank, const Entry& entry);

}  // namespace lumora::query
