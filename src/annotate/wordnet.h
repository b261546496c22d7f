#pragma once
// WordNet 3.0 in memory: the lemma index of the four parts of speech with the
// tag counts of each sense, the pointers between synsets, and the exception
// lists of the morphology. Loaded once from the database folder (index.*,
// data.*, *.exc, cntlist.rev); glosses are not kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annotate/string_table.h"

namespace lumora::annotate {

enum Pos : uint8_t { kNoun = 0, kVerb = 1, kAdj = 2, kAdv = 3 };
constexpr int kPosCount = 4;
// The letter of a synset id: adjective satellites are written as adjectives.
constexpr char kPosLetter[kPosCount] = {'n', 'v', 'a', 'r'};
// File name part of each part of speech: index.noun, data.noun, noun.exc.
constexpr const char* kPosFileName[kPosCount] = {"noun", "verb", "adj", "adv"};

struct Synset {
  uint32_t offset = 0;
  Pos pos = kNoun;
  char id[12] = {};  // as written: "wn:", 8 digits, part of speech (lumora's 12-byte synset id)
  // Range in WordNet::links: the synsets one pointer away, either direction,
  // sorted and without repeats.
  uint32_t links_begin = 0, links_end = 0;
};

// One sense of a lemma in one part of speech, in the index's order.
struct Sense {
  uint32_t synset = 0;  // index into WordNet::synsets
  uint32_t tag_count = 0;
  uint16_t sense_number = 0;  // 1-based
};

struct Lemma {
  // senses[pos_begin[p] .. pos_begin[p + 1]) are the senses in part of speech p.
  uint32_t pos_begin[kPosCount + 1] = {};
};

struct MultiwordPrefix {
  uint8_t reach = 0;      // most words of a spelling that starts with this (0: none)
  bool spelling = false;  // this is a whole spelling
};

struct WordNet {
  std::vector<Synset> synsets;
  std::vector<uint32_t> links;
  std::vector<Sense> senses;
  std::vector<Lemma> lemmas;
  StringTable<uint32_t> lemma_ids;
  // Per part of speech: inflected form -> base forms, as listed.
  StringTable<std::vector<std::string>> exceptions[kPosCount];
  // Lemmas of two to four words as they may stand in text (the lemma, and
  // its spellings with the first or the last word inflected: "looked_up",
  // "hot_dogs"), and every run of their first words ("new" for "new_york",
  // "anti_war" for "anti_war_movement"). A run of tokens is looked up only
  // when its joined form is a spelling here.
  StringTable<MultiwordPrefix> multiword_prefixes;
  // The words that stand after the first in those spellings ("york").
  StringTable<uint8_t> multiword_later_words;
};


// Loads the database in dir. On failure returns false and sets *error to one
// line naming the file.
bool LoadWordNet(const std::string& dir, WordNet* wordnet, std::string* error);

// The lemma's entry, or null when it is in no part of speech.
const Lemma* FindLemma(const WordNet& wordnet, std::string_view lemma);

// True when the lemma has senses in part of speech pos.
bool HasSenses(const WordNet& wordnet, std::string_view lemma, Pos pos);

// Fills synset->id from its offset and part of speech.
void WriteSynsetId(Synset* synset);

// Appends the synset's 12-byte id.
void AppendSynsetId(const Synset& synset, std::string* out);

// One line of a data file, taken apart. Views point into the line.
struct DataLine {
  uint32_t offset = 0;
  char ss_type = 0;  // n v a s r
  std::vector<std::string_view> words;  // as written (adjective markers removed)
  struct Pointer {
    uint32_t offset;
    char pos;  // n v a s r
  };
  std::vector<Pointer> pointers;
  std::string_view gloss;
};

// Parses one data line; false when it is malformed.
bool ParseDataLine(std::string_view line, DataLine* parsed);

// Part of speech of a letter of the database (s counts as an adjective); -1
// for any other byte.
int PosOfLetter(char letter);

// Calls f(line, line_number) for each line of contents that is neither empty
// nor begins with a blank (the licence header of the database files), without
// its line feed or a carriage return before it; false as soon as f is.
template <typename F>
bool ForEachLine(const std::string& contents, F&& f) {
  size_t pos = 0, number = 0;
  while (pos < contents.size()) {
    size_t end = contents.find('\n', pos);
    if (end == std::string::npos) end = contents.size();
    std::string_view line(contents.data() + pos, end - pos);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != ' ' && !f(line, number)) return false;
    pos = end + 1;
  }
  return true;
}

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* contents);

}  // namespace lumora::annotate
