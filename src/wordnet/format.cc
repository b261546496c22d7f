#include "wordnet/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::wordnet {

std::vector<std::string> DatabaseFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const char* pos : kPosFileName)
    for (const std::string& name : {std::string("index.") + pos, std::string("data.") + pos, std::string(pos) + ".exc"})
      files.push_back(dir + "/" + name);
  for (const char* name : {"cntlist.rev", "sents.vrb", "sentidx.vrb"}) files.push_back(dir + "/" + name);
  return files;
}

int PosOfLetter(char letter) {
  switch (letter) {
    case 'n': return kNoun;
    case 'v': return kVerb;
    case 'a': case 's': return kAdj;
    case 'r': return kAdv;
    default: return -1;
  }
}

// Fills the digits from the right, so the leading zeros come by themselves: 14358 puts '8' in
// id[10], '1' in id[6] and '0' in id[3] to id[5]. No terminating null is written. An offset above
// kMaxOffset would lose its leading digits.
void WriteSynsetId(uint32_t offset, Pos pos, char* id) {
  id[0] = 'w', id[1] = 'n', id[2] = ':';
  for (int i = 10; i >= 3; --i, offset /= 10) id[i] = char('0' + offset % 10);
  id[11] = kPosLetter[pos];
}

bool ParseSynsetId(std::string_view id, uint32_t* offset, Pos* pos) {
  // The length is checked first, which keeps the fixed indexes up to id[11] within the view. Both
  // outputs are written only after the last check, so a refused id leaves them as they were.
  if (id.size() != size_t(kSynsetIdLength) || !id.starts_with("wn:")) return false;
  int p = PosOfLetter(id[11]);
  uint32_t value = 0;
  for (size_t i = 3; i < 11; ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
    value = value * 10 + uint32_t(id[i] - '0');
  }
  if (p < 0) return false;
  *offset = value;
  *pos = Pos(p);
  return true;
}

// Only ' ' separates fields, and a run of blanks counts as one gap. The blank after a field stays
// in rest until the next call skips it.
bool Fields::Next(std::string_view* field) {
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  size_t end = rest.find(' ');
  *field = rest.substr(0, end);
  // substr cuts an overlong count by itself, but remove_prefix must not be given more than the
  // view holds, hence the case for the last field.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return true;
}

// A field that is not a number is consumed all the same, and *value stays unchanged.
bool Fields::Number(uint32_t* value, int base) {
  std::string_view field;
  return Next(&field) && ParseNumber(field, base, value);
}

bool ParseNumber(std::string_view field, int base, uint32_t* value) {
  // 9 digits at most: no field of the database is longer, and no overflow.
  if (field.empty() || field.size() > 9) return false;
  uint32_t v = 0;
  for (char c : field) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    // In base 16, "1f" gives 1 * 16 + 15 = 31.
    v = v * base + digit;
  }
  *value = v;
  return true;
}

bool HasEntries(std::string_view contents) {
  // The callback stops at the first line it is given, so a false result from ForEachLine means
  // that there was one.
  return !ForEachLine(contents, [](std::string_view, size_t) { return false; });
}

bool ReadWholeFile(const std::string& path, std::string* contents, bool* not_regular) {
  if (not_regular) *not_regular = false;
  // Read straight into a string of the file's size: a stream would copy the
  // database's 30 MB several times over while growing its buffer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // O_NONBLOCK lets the open of a FIFO return without a writer; the fstat check then turns it
  // away.
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (not_regular) *not_regular = true;
    close(fd);
    return false;
  }
  contents->resize(size_t(info.st_size) + 1);  // the extra byte sees the end without another read
  size_t done = 0;
  bool ok = true;
  while (true) {
    // A 10-byte file gets an 11-byte buffer: one read brings 10 bytes, the next finds the end with
    // the spare byte. The buffer fills up only if the file grew after fstat, and then it doubles;
    // thanks to the spare byte it never starts at size 0.
    if (done == contents->size()) contents->resize(2 * done);
    ssize_t got = read(fd, contents->data() + done, contents->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    done += got;
  }
  close(fd);
  contents->resize(done);
  return ok;
}

bool ParseDataLine(std::string_view line, DataLine* parsed) {
  size_t bar = line.find(" | ");
  parsed->gloss = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 3);
  Fields fields{line.substr(0, bar)};
  std::string_view field;
  uint32_t lex_filenum, word_count, pointer_count;
  if (!fields.Number(&parsed->offset) || !fields.Number(&lex_filenum) || !fields.Next(&field) ||
      field.size() != 1 || PosOfLetter(field[0]) < 0 || !fields.Number(&word_count, 16))
    return false;
  if (parsed->offset > kMaxOffset) return false;
  parsed->ss_type = field[0];
  parsed->words.clear();
  for (uint32_t i = 0; i < word_count; ++i) {
    std::string_view word, lex_id;
    if (!fields.Next(&word) || !fields.Next(&lex_id)) return false;
    // Adjectives may carry a syntactic marker such as "(p)".
    size_t paren = word.find('(');
    if (paren != std::string_view::npos && paren > 0) word = word.substr(0, paren);
    parsed->words.push_back(word);
  }
  if (!fields.Number(&pointer_count)) return false;
  parsed->pointers.clear();
  for (uint32_t i = 0; i < pointer_count; ++i) {
    std::string_view symbol, target_pos, source_target;
    uint32_t target;
    if (!fields.Next(&symbol) || !fields.Number(&target) || !fields.Next(&target_pos) ||
        target_pos.size() != 1 || PosOfLetter(target_pos[0]) < 0 || !fields.Next(&source_target))
      return false;
    parsed->pointers.push_back({target, target_pos[0], symbol});
  }
  return true;
}

bool ParseIndexLine(std::string_view line, IndexLine* parsed, bool* offsets_missing) {
  if (offsets_missing) *offsets_missing = false;
  Fields fields{line};
  std::string_view letter, symbol;
  uint32_t synset_count, pointer_count, sense_count, tagged_count;
  bool ok = fields.Next(&parsed->lemma) && fields.Next(&letter) && letter.size() == 1 &&
            PosOfLetter(letter[0]) >= 0 && fields.Number(&synset_count) && fields.Number(&pointer_count);
  // The symbols are stepped over by count. If too many are announced, they swallow the counts and
  // the line fails here, not as one with missing offsets.
  for (uint32_t i = 0; ok && i < pointer_count; ++i) ok = fields.Next(&symbol);
  // Senses are numbered in 16 bits.
  ok = ok && fields.Number(&sense_count) && fields.Number(&tagged_count) && synset_count > 0 &&
       synset_count < 65536;
  // Must come before the resize: it limits the announced count to 65535, so a damaged number
  // cannot ask for a huge vector.
  if (!ok) return false;
  parsed->pos = letter[0];
  parsed->offsets.resize(synset_count);
  for (uint32_t& offset : parsed->offsets) {
    if (!fields.Number(&offset)) {
      if (offsets_missing) *offsets_missing = true;
      return false;
    }
  }
  return true;
}

bool ParseTagCountLine(std::string_view line, TagCountLine* parsed) {
  Fields fields{line};
  std::string_view key;
  size_t percent;
  if (!fields.Next(&key) || (percent = key.find('%')) == std::string_view::npos || percent + 1 >= key.size() ||
      key[percent + 1] < '1' || key[percent + 1] > '5' || !fields.Number(&parsed->sense_number) ||
      !fields.Number(&parsed->tag_count))
    return false;
  // Indexed by the type digit less '1', so '5' picks the last entry, kAdj. The check for '1' to
  // '5' above keeps the index inside the table.
  static constexpr Pos kPosOfType[] = {kNoun, kVerb, kAdj, kAdv, kAdj};
  parsed->lemma = key.substr(0, percent);
  parsed->pos = kPosOfType[key[percent + 1] - '1'];
  return true;
}

bool ParseExceptionLine(std::string_view line, ExceptionLine* parsed) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
  // control bytes.
  for (char c : line)
    if ((unsigned char)c < 0x20 || c == 0x7f) return false;
  Fields fields{line};
  std::string_view base;
  if (!fields.Next(&parsed->inflected)) return false;
  parsed->bases.clear();
  while (fields.Next(&base)) parsed->bases.push_back(base);
  return !parsed->bases.empty();
}

}  // namespace lumora::wordnet
