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

enum Pos : uint8_t { kNoun = 0, kVerb = 1, kAdj = 2, kAdv = 3 };
constexpr int kPosCount = 4;
// The letter of a synset id: adjective satellites are written as adjectives.
constexpr char kPosLetter[kPosCount] = {'n', 'v', 'a', 'r'};
// File name part of each part of speech: index.noun, data.noun, noun.exc.
constexpr const char* kPosFileName[kPosCount] = {"noun", "verb", "adj", "adv"};

struct Synset {
  uint32_t offset = 0;
  Pos pos = kNoun;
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

struct WordNet {
  std::vector<Synset> synsets;
  std::vector<uint32_t> links;
  std::vector<Sense> senses;
  std::vector<Lemma> lemmas;
  std::unordered_map<std::string, uint32_t> lemma_ids;
  // Per part of speech: inflected form -> base forms, as listed.
  std::unordered_map<std::string, std::vector<std::string>> exceptions[kPosCount];
  // The first word of every lemma of two or more words ("new" for
  // "new_york"), so that most tokens are ruled out as the start of one.
  std::unordered_map<std::string, uint8_t> multiword_starts;  // value: most words
};

// Loads the database in dir. On failure returns false and sets *error to one
// line naming the file.
bool LoadWordNet(const std::string& dir, WordNet* wordnet, std::string* error);

// The lemma's entry, or null when it is in no part of speech.
const Lemma* FindLemma(const WordNet& wordnet, std::string_view lemma);

// True when the lemma has senses in part of speech pos.
bool HasSenses(const WordNet& wordnet, std::string_view lemma, Pos pos);

// Writes the 12-byte id ("wn:", 8-digit offset, part of speech letter).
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

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* contents);
