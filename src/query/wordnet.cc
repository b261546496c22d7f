/*
 * Finds the lemmas and gloss of a synset, and the synsets of a lemma, in the WordNet database
 * files. An id such as "wn:09213565n" holds a byte offset and a part of speech, so LookupSynset
 * goes straight to one line of a mapped data file without a search. SynsetIdsOfLemma works the
 * other way and reads all index files into a map on its first call. OpenWordNet has to come first,
 * as it stores the folder and maps the data files.
 */
#include "query/wordnet.h"

#include <cstring>

#include "query/row_kind.h"

namespace lumora::query {

namespace {

constexpr const char* kPosNames[4] = {"noun", "verb", "adj", "adv"};
// Runs parallel to kPosNames, and PosIndex returns positions in both, so the order of the three
// must stay the same.
constexpr char kPosLetters[4] = {'n', 'v', 'a', 'r'};

int PosIndex(char letter) {
  switch (letter) {
    case 'n': return 0;
    case 'v': return 1;
    case 'a':
    // Satellite adjectives have a letter of their own but share the adjective file.
    case 's': return 2;
    case 'r': return 3;
  }
  return -1;
}

struct Fields {
  std::string_view rest;
  std::string_view Next() {
    // Once the line is used up, each further call returns an empty view, so callers may skip
    // fields without checking and test only those they need.
    size_t i = rest.find_first_not_of(' ');
    if (i == std::string_view::npos) {
      rest = {};
      return {};
    }
    size_t j = rest.find(' ', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view f = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return f;
  }
};

bool ParseNumber(std::string_view f, int base, unsigned long* out) {
  if (f.empty()) return false;
  unsigned long v = 0;
  for (char c : f) {
    // Hexadecimal digits are accepted in lower case only. In base 16 "0a" gives 10; in base 10 the
    // 'a' maps to -1 and the field is refused, with `*out` left as it was.
    int d = c >= '0' && c <= '9' ? c - '0' : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0 || d >= base) return false;
    v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
  }
  *out = v;
  return true;
}

// Adjective lemmas may carry a syntactic marker: "(a)", "(p)" or "(ip)".
std::string_view StripMarker(std::string_view lemma) {
  size_t open = lemma.rfind('(');
  // "galore(ip)" becomes "galore". A lemma that starts with its only parenthesis is kept whole,
  // since cutting it would leave nothing.
  if (open != std::string_view::npos && open > 0 && lemma.back() == ')') return lemma.substr(0, open);
  return lemma;
}

}  // namespace

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

WordNet OpenWordNet(const std::string& dir) {
  WordNet wordnet;
  wordnet.dir = dir;
  for (int p = 0; p < 4; p++) {
    // One readable data file is enough to be available; lookups in the other parts of speech then
    // just fail.
    if (TryMapFile(dir + "/data." + kPosNames[p], false, &wordnet.data[p])) wordnet.available = true;
  }
  return wordnet;
}

std::string CanonicalId(std::string_view id) {
  std::string out(id);
  // An id has 12 characters, so index 11 is its letter. Mapping 's' to 'a' gives both spellings of
  // a satellite one form, the one SynsetIdsOfLemma produces.
  if (IsWordNetId(out) && out[11] == 's') out[11] = 'a';
  return out;
}

bool LookupSynset(const WordNet& wordnet, std::string_view id, SynsetLabel* out) {
  if (!IsWordNetId(id)) return false;
  int pos = PosIndex(id[11]);
  const MappedFile& file = wordnet.data[pos];
  unsigned long offset = 0;
  if (!ParseNumber(id.substr(3, 8), 10, &offset)) return false;
  // The offset must open a line that starts with that very offset.
  if (offset + 8 > file.size || (offset > 0 && file.data[offset - 1] != '\n')) return false;
  // The check above also guarantees that eight bytes can be read here.
  if (memcmp(file.data + offset, id.data() + 3, 8) != 0) return false;
  const char* start = file.data + offset;
  const char* end = static_cast<const char*>(memchr(start, '\n', file.size - offset));
  std::string_view line(start, static_cast<size_t>((end ? end : file.data + file.size) - start));
  size_t bar = line.find(" | ");
  Fields f{line.substr(0, bar)};
  f.Next();  // offset
  f.Next();  // lexicographer file
  f.Next();  // synset type
  unsigned long words = 0;
  // The word count is hexadecimal, unlike the counts in the index files: "10" means sixteen
  // lemmas.
  if (!ParseNumber(f.Next(), 16, &words)) return false;
  SynsetLabel label;
  for (unsigned long w = 0; w < words; w++) {
    std::string_view lemma = f.Next();
    f.Next();  // lexical id
    // A line with fewer lemmas than it promises is refused. The label is built locally, so `*out`
    // changes only on success.
    if (lemma.empty()) return false;
    label.lemmas.emplace_back(StripMarker(lemma));
  }
  if (bar != std::string_view::npos) {
    std::string_view gloss = line.substr(bar + 3);
    while (!gloss.empty() && (gloss.back() == ' ' || gloss.back() == '\r')) gloss.remove_suffix(1);
    label.gloss = std::string(gloss);
  }
  *out = std::move(label);
  return true;
}

const std::vector<std::string>& SynsetIdsOfLemma(WordNet* wordnet, std::string_view word) {
  static const std::vector<std::string> kNone;
  if (!wordnet->index_loaded) {
    // Set before reading, so missing index files are not tried again on later calls. The first
    // call changes the shared object, so it must not run on two threads at once.
    wordnet->index_loaded = true;
    for (int p = 0; p < 4; p++) {
      MappedFile index;
      if (!TryMapFile(wordnet->dir + "/index." + kPosNames[p], true, &index)) continue;
      ForEachLine(index.bytes(), [&](long long, std::string_view line) {
        if (line.empty() || line[0] == ' ') return;  // the licence at the top
        Fields f{line};
        std::string_view lemma = f.Next();
        f.Next();  // part of speech
        unsigned long synsets = 0, pointers = 0;
        // The order of evaluation matters: || reads the synset count before the pointer count, as
        // they stand in the line.
        if (!ParseNumber(f.Next(), 10, &synsets) || !ParseNumber(f.Next(), 10, &pointers)) return;
        // There is one symbol per pointer, so the offsets start at a place that varies. In "bank n
        // 1 0 1 0 00000035" there are none, and two more fields are skipped before the offset.
        for (unsigned long i = 0; i < pointers; i++) f.Next();
        f.Next();  // sense count
        f.Next();  // tagged sense count
        std::vector<std::string>& ids = wordnet->ids_by_lemma[LowerAscii(lemma)];
        for (unsigned long i = 0; i < synsets; i++) {
          std::string_view offset = f.Next();
          if (offset.size() != 8) break;
          ids.push_back("wn:" + std::string(offset) + kPosLetters[p]);
        }
      });
    }
  }
  auto it = wordnet->ids_by_lemma.find(LowerAscii(word));
  return it == wordnet->ids_by_lemma.end() ? kNone : it->second;
}

}  // namespace lumora::query
