#pragma once
// The WordNet 3.0 database files as text: the parts of speech and their
// file names, synset ids, the lines of the files and the fields of each
// kind of line (data.*, index.*, *.exc, cntlist.rev). The eager loader
// (database.h) and the lazy label reader (labels.h) both read through these.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/synset_id.h"

namespace lumora::wordnet {

enum Pos : uint8_t { kNoun = 0, kVerb = 1, kAdj = 2, kAdv = 3 };
constexpr int kPosCount = 4;
// The letter of a synset id: adjective satellites are written as adjectives.
constexpr char kPosLetter[kPosCount] = {'n', 'v', 'a', 'r'};
// File name part of each part of speech: index.noun, data.noun, noun.exc.
constexpr const char* kPosFileName[kPosCount] = {"noun", "verb", "adj", "adv"};

// The paths of the database's files in `dir` (index.*, data.*, *.exc and
// cntlist.rev, and the verb frames' sents.vrb and sentidx.vrb, which no run
// reads but which are the database's too): what a run that writes files
// must not overwrite.
std::vector<std::string> DatabaseFiles(const std::string& dir);

// Part of speech of a letter of the database (s counts as an adjective); -1
// for any other byte.
int PosOfLetter(char letter);

// Offsets are written with 8 digits, and so are the ids made of them.
constexpr uint32_t kMaxOffset = 99999999;

// Writes the id of a synset, "wn:" + 8-digit offset + kPosLetter[pos], into
// id[0 .. kSynsetIdLength).
void WriteSynsetId(uint32_t offset, Pos pos, char* id);

// "wn:" + 8 digits + n, v, a, s or r: true, with the offset and part of
// speech filled in.
bool ParseSynsetId(std::string_view id, uint32_t* offset, Pos* pos);

// Cursor over the blank-separated fields of one line.
struct Fields {
  std::string_view rest;
  bool Next(std::string_view* field);
  // The next field as a number of up to 9 digits (decimal, or hexadecimal
  // with base 16); false when there is none or it is not one.
  bool Number(uint32_t* value, int base = 10);
};

// A whole field as a number of up to 9 digits in base 10 or 16.
bool ParseNumber(std::string_view field, int base, uint32_t* value);

// Calls f(line, line_number) for each line of contents that is neither empty
// nor begins with a blank (the licence header of the database files), without
// its line feed or a carriage return before it; false as soon as f is.
template <typename F>
bool ForEachLine(std::string_view contents, F&& f) {
  size_t pos = 0, number = 0;
  while (pos < contents.size()) {
    size_t end = contents.find('\n', pos);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line(contents.data() + pos, end - pos);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != ' ' && !f(line, number)) return false;
    pos = end + 1;
  }
  return true;
}

// True when contents has a line that ForEachLine would give.
bool HasEntries(std::string_view contents);

// Reads a whole regular file. False when it cannot be opened or read, or is
// not a regular file (*not_regular, when given, tells that case apart: a FIFO
// is refused at once instead of waited on).
bool ReadWholeFile(const std::string& path, std::string* contents, bool* not_regular = nullptr);

// One line of a data file, taken apart. Views point into the line.
struct DataLine {
  uint32_t offset = 0;
  char ss_type = 0;  // n v a s r
  std::vector<std::string_view> words;  // as written (adjective markers removed)
  struct Pointer {
    uint32_t offset;
    char pos;  // n v a s r
    std::string_view symbol;  // @ ~ #p ;c ... as written
  };
  std::vector<Pointer> pointers;
  std::string_view gloss;  // as written, trailing blanks included
};

// Parses one data line; false when it is malformed.
bool ParseDataLine(std::string_view line, DataLine* parsed);

// One line of an index file: a lemma and the offsets of its synsets, in
// the order of its senses.
struct IndexLine {
  std::string_view lemma;
  char pos = 0;  // n v a r
  std::vector<uint32_t> offsets;
};

// Parses one index line; false when it is malformed (and *offsets_missing,
// when given, says that only the offsets were: fewer than announced, or not
// numbers).
bool ParseIndexLine(std::string_view line, IndexLine* parsed, bool* offsets_missing = nullptr);

// One line of cntlist.rev: "lemma%ss_type:... sense_number tag_count".
struct TagCountLine {
  std::string_view lemma;
  Pos pos = kNoun;  // satellites (type 5) count as adjectives
  uint32_t sense_number = 0, tag_count = 0;
};

bool ParseTagCountLine(std::string_view line, TagCountLine* parsed);

// One line of an exception list: an inflected form and its base forms.
struct ExceptionLine {
  std::string_view inflected;
  std::vector<std::string_view> bases;
};

// False for a line of one field only or one that holds a control byte
// (what a binary file or a wrong file in its place gives).
bool ParseExceptionLine(std::string_view line, ExceptionLine* parsed);

}  // namespace lumora::wordnet
