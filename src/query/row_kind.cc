/*
 * Tells words, synset ids and sense keys apart by the length and bytes of a name, then cuts out
 * the parts. SynsetIdOf and SenseWordOf slice by the given kind without looking at the name again,
 * so the kind must be the one ClassifyName gave for that same name.
 */
#include "query/row_kind.h"

namespace lumora::query {

const char* KindName(RowKind kind) {
  switch (kind) {
    case RowKind::kWord: return "word";
    case RowKind::kSynset: return "synset";
    case RowKind::kSense: return "sense";
  }
  return "word";
}

bool IsWordNetId(std::string_view name) {
  if (name.size() != kSynsetIdLength || name.substr(0, 3) != "wn:") return false;
  for (size_t i = 3; i < 11; i++) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  char pos = name[11];
  return pos == 'n' || pos == 'v' || pos == 'a' || pos == 'r' || pos == 's';
}

bool IsSynsetId(std::string_view name, bool any_ids) {
  return any_ids ? name.size() == kSynsetIdLength : IsWordNetId(name);
}

// "bank_wn:09213565n" has 17 bytes: byte 4 is "_" and the last 12 are an id, so it is a sense key.
RowKind ClassifyName(std::string_view name, bool any_ids) {
  if (IsSynsetId(name, any_ids)) return RowKind::kSynset;
  // A sense key needs a non-empty word part before the "_".
  if (name.size() > kSynsetIdLength + 1 && name[name.size() - kSynsetIdLength - 1] == '_' &&
      IsSynsetId(name.substr(name.size() - kSynsetIdLength), any_ids)) {
    return RowKind::kSense;
  }
  return RowKind::kWord;
}

// The result is a view into the bytes of `name`, so it lasts no longer than they do.
std::string_view SynsetIdOf(std::string_view name, RowKind kind) {
  if (kind == RowKind::kSynset) return name;
  if (kind == RowKind::kSense) return name.substr(name.size() - kSynsetIdLength);
  return {};
}

std::string_view SenseWordOf(std::string_view name, RowKind kind) {
  if (kind != RowKind::kSense) return {};
  return name.substr(0, name.size() - kSynsetIdLength - 1);
}

}  // namespace lumora::query
