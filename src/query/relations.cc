/*
 * Links the rows of a vector table that stand for one thing, using the row names and, where given,
 * WordNet. BuildRelations makes one pass over the table and fills three maps; the lookups then
 * read those maps together with the same table, since the maps hold row numbers. The lookups for
 * synsets, senses and own rows return row numbers in ascending order, and a name with no match
 * adds nothing.
 */
#include "query/relations.h"

#include <algorithm>

namespace lumora::query {

Relations BuildRelations(const VectorTable& table) {
  Relations r;
  for (int64_t row = 0; row < table.rows; row++) {
    RowKind kind = table.kinds[row];
    std::string_view name = table.Name(row);
    if (kind == RowKind::kSynset) {
      // emplace keeps the first row when two synset names share a canonical id.
      r.synset_row.emplace(CanonicalId(name), row);
    } else if (kind == RowKind::kSense) {
      r.senses_of_id[CanonicalId(SynsetIdOf(name, kind))].push_back(row);
      // The keys are string_views, not copies, so the characters they point at must outlive the
      // Relations.
      r.senses_of_word[SenseWordOf(name, kind)].push_back(row);
    }
  }
  return r;
}

int64_t FindWord(const VectorTable& table, std::string_view word) {
  int64_t row = table.Find(word);
  // The sign test comes first because -1 must not index kinds. A row of another kind counts as a
  // miss, so the lower-case spelling is still tried.
  if (row >= 0 && table.kinds[row] == RowKind::kWord) return row;
  std::string lower = LowerAscii(word);
  if (lower != word) {
    row = table.Find(lower);
    if (row >= 0 && table.kinds[row] == RowKind::kWord) return row;
  }
  return -1;
}

namespace {

const std::vector<int64_t>& SenseRowsOfWord(const Relations& relations, std::string_view word) {
  // A shared empty vector lets a miss return a reference without inserting into the const map.
  static const std::vector<int64_t> kNone;
  auto it = relations.senses_of_word.find(word);
  return it == relations.senses_of_word.end() ? kNone : it->second;
}

void AddSynsetRow(const Relations& relations, std::string_view id, std::vector<int64_t>* out) {
  auto it = relations.synset_row.find(CanonicalId(id));
  if (it != relations.synset_row.end()) out->push_back(it->second);
}

}  // namespace

std::vector<int64_t> SynsetRowsOfWord(const VectorTable& table, const Relations& relations,
                                      WordNet* wordnet, std::string_view word) {
  std::vector<int64_t> out;
  for (int64_t sense : SenseRowsOfWord(relations, word)) {
    AddSynsetRow(relations, SynsetIdOf(table.Name(sense), RowKind::kSense), &out);
  }
  // With no synset rows in the table no id could match, so WordNet is not asked.
  if (wordnet != nullptr && wordnet->available && !relations.synset_row.empty()) {
    for (const std::string& id : SynsetIdsOfLemma(wordnet, word)) AddSynsetRow(relations, id, &out);
  }
  // A synset can be reached through both a sense row and a lemma: rows 7, 3, 7 become 3, 7.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<int64_t> SensesOfWord(const VectorTable& table, const Relations& relations,
                                  WordNet* wordnet, std::string_view word) {
  std::vector<int64_t> senses = SenseRowsOfWord(relations, word);
  if (senses.empty()) {
    std::string lower = LowerAscii(word);
    if (lower != word) senses = SenseRowsOfWord(relations, lower);
  }
  if (!senses.empty()) return senses;
  // Reached only when neither spelling has sense rows; the word is passed as written, not in lower
  // case.
  return SynsetRowsOfWord(table, relations, wordnet, word);
}

std::vector<int64_t> OwnRows(const VectorTable& table, const Relations& relations,
                             WordNet* wordnet, int64_t row) {
  std::vector<int64_t> own{row};
  RowKind kind = table.kinds[row];
  std::string_view name = table.Name(row);
  if (kind == RowKind::kWord) {
    const std::vector<int64_t>& senses = SenseRowsOfWord(relations, name);
    own.insert(own.end(), senses.begin(), senses.end());
    std::vector<int64_t> synsets = SynsetRowsOfWord(table, relations, wordnet, name);
    own.insert(own.end(), synsets.begin(), synsets.end());
  } else if (kind == RowKind::kSynset) {
    auto it = relations.senses_of_id.find(CanonicalId(name));
    if (it != relations.senses_of_id.end()) {
      for (int64_t sense : it->second) {
        own.push_back(sense);
        int64_t word = table.Find(SenseWordOf(table.Name(sense), RowKind::kSense));
        if (word >= 0) own.push_back(word);
      }
    }
    SynsetLabel label;
    if (wordnet != nullptr && LookupSynset(*wordnet, name, &label)) {
      for (const std::string& lemma : label.lemmas) {
        // FindWord lets a capitalised lemma match a lower-case row, so "Paris" can find "paris".
        int64_t word = FindWord(table, lemma);
        if (word >= 0) own.push_back(word);
      }
    }
  } else {
    int64_t word = table.Find(SenseWordOf(name, kind));
    if (word >= 0) own.push_back(word);
    AddSynsetRow(relations, SynsetIdOf(name, kind), &own);
  }
  // Senses of one synset may share words with its lemmas, so repeats are dropped; `row` itself
  // remains, and the result is never empty.
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  return own;
}

}  // namespace lumora::query
