#include "wordnet/labels.h"

#include <sys/stat.h>

#include <cstring>

namespace lumora::wordnet {

namespace {

// The line of `file` that starts at byte `at` (without its line end).
std::string_view LineAt(const MappedFile& file, size_t at) {
  const char* start = file.data + at;
  const char* end = static_cast<const char*>(memchr(start, '\n', file.size - at));
  std::string_view line(start, static_cast<size_t>((end ? end : file.data + file.size) - start));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// True when the line at `at` names offset `at`: the offsets of a data file
// are the byte positions of its lines.
bool OffsetMatches(const MappedFile& file, size_t at) {
  uint32_t offset;
  return ParseNumber(LineAt(file, at).substr(0, 8), 10, &offset) && offset == at;
}

// Why a mapped data file cannot be read by offset, or null. The first and
// the last entries are checked (the file is not read through: it is mapped
// for lookups only): a copy whose line ends were changed (CRLF), or whose
// licence header was cut, has its lines elsewhere than its offsets say, and
// every lookup would miss.
const char* DataFault(const MappedFile& file) {
  std::string_view bytes = file.bytes();
  size_t first = 0;
  while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\n' || bytes[first] == '\r')) {
    size_t end = bytes.find('\n', first);
    first = end == std::string_view::npos ? bytes.size() : end + 1;
  }
  if (first == bytes.size()) return "empty";
  size_t end = bytes.size();
  while (end > first && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r')) --end;
  size_t last = bytes.rfind('\n', end - 1);
  last = last == std::string_view::npos || last < first ? first : last + 1;
  if (OffsetMatches(file, first) && OffsetMatches(file, last)) return nullptr;
  size_t line_end = bytes.find('\n', first);
  return line_end != std::string_view::npos && line_end > 0 && bytes[line_end - 1] == '\r'
             ? "CRLF line ends, so its offsets miss its lines"
             : "offsets that miss its lines";
}

constexpr const char* kUnlabelled = "; its synsets are shown without labels";

}  // namespace

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

LabelReader OpenLabelReader(const std::string& dir) {
  LabelReader reader;
  reader.dir = dir;
  std::string data_faults[kPosCount];
  std::vector<std::string> index_faults;
  for (int p = 0; p < kPosCount; p++) {
    std::string path = dir + "/data." + kPosFileName[p];
    const char* failure = nullptr;
    MappedFile file;
    if (!TryMapFile(path, false, &file, &failure)) {
      data_faults[p] = "cannot read WordNet file " + path + ": " + failure + kUnlabelled;
      continue;
    }
    if (const char* fault = DataFault(file)) {
      data_faults[p] = (strcmp(fault, "empty") == 0 ? "empty WordNet file " + path
                                                    : "WordNet file " + path + " has " + fault) +
                       kUnlabelled;
      continue;
    }
    reader.data[p] = std::move(file);
    reader.available = true;
  }
  for (int p = 0; p < kPosCount; p++) {
    // Read later, on first need: a FIFO must be known now, not waited on then.
    std::string path = dir + "/index." + kPosFileName[p];
    struct stat info;
    bool present = stat(path.c_str(), &info) == 0;
    reader.index_usable[p] = present && S_ISREG(info.st_mode);
    if (present && !reader.index_usable[p]) index_faults.push_back("WordNet file " + path + " is not a regular file; it is passed over");
  }
  // A folder without any data is told apart by `available` alone.
  if (reader.available) {
    for (int p = 0; p < kPosCount; p++) reader.data_faults[p] = std::move(data_faults[p]);
    reader.index_faults = std::move(index_faults);
  }
  return reader;
}

std::string CanonicalId(std::string_view id) {
  std::string out(id);
  uint32_t offset;
  Pos pos;
  if (ParseSynsetId(out, &offset, &pos) && out[11] == 's') out[11] = 'a';
  return out;
}

bool LookupSynset(const LabelReader& reader, std::string_view id, SynsetLabel* out) {
  uint32_t offset;
  Pos pos;
  if (!ParseSynsetId(id, &offset, &pos)) return false;
  const MappedFile& file = reader.data[pos];
  // The offset must open a line that starts with that very offset.
  if (size_t(offset) + 8 > file.size || (offset > 0 && file.data[offset - 1] != '\n')) return false;
  if (memcmp(file.data + offset, id.data() + 3, 8) != 0) return false;
  std::string_view line = LineAt(file, offset);
  DataLine parsed;
  if (!ParseDataLine(line, &parsed)) return false;
  SynsetLabel label;
  for (std::string_view lemma : parsed.words) label.lemmas.emplace_back(lemma);
  std::string_view gloss = parsed.gloss;
  while (!gloss.empty() && gloss.back() == ' ') gloss.remove_suffix(1);
  label.gloss = std::string(gloss);
  *out = std::move(label);
  return true;
}

const std::vector<std::string>& SynsetIdsOfLemma(LabelReader* reader, std::string_view word) {
  static const std::vector<std::string> kNone;
  if (!reader->index_loaded) {
    reader->index_loaded = true;
    IndexLine parsed;
    for (int p = 0; p < kPosCount; p++) {
      MappedFile index;
      if (!reader->index_usable[p] || !TryMapFile(reader->dir + "/index." + kPosFileName[p], true, &index)) continue;
      char id[kSynsetIdLength];
      ForEachLine(index.bytes(), [&](std::string_view line, size_t) {
        if (!ParseIndexLine(line, &parsed)) return true;  // labels are a help: a bad line is passed over
        std::vector<std::string>& ids = reader->ids_by_lemma[LowerAscii(parsed.lemma)];
        for (uint32_t offset : parsed.offsets) {
          if (offset > kMaxOffset) break;
          WriteSynsetId(offset, Pos(p), id);
          ids.emplace_back(id, kSynsetIdLength);
        }
        return true;
      });
    }
  }
  auto it = reader->ids_by_lemma.find(LowerAscii(word));
  return it == reader->ids_by_lemma.end() ? kNone : it->second;
}

}  // namespace lumora::wordnet
