#pragma once
// WordNet 3.0 in memory: the lemma index of the four parts of speech with the
// tag counts of each sense, the pointers between synsets, and the exception
// lists of the morphology. Loaded once from the database folder (index.*,
// data.*, *.exc, cntlist.rev); glosses are not kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_table.h"
#include "wordnet/format.h"

namespace lumora::wordnet {

struct Synset {
  uint32_t offset = 0;
  Pos pos = kNoun;
  char id[kSynsetIdLength] = {};  // as written: "wn:", 8 digits, part of speech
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
  // when its joined form is a spelling here. Filled by the caller's
  // with_lemmas step of LoadDatabase (the spellings follow the morphology).
  StringTable<MultiwordPrefix> multiword_prefixes;
  // The words that stand after the first in those spellings ("york").
  StringTable<uint8_t> multiword_later_words;
};

// Loads the database in dir into *wordnet. Throws Error naming the file
// (and the line) at fault: one that is missing, not a regular file, empty
// (no entries) or malformed. with_lemmas, when given, runs on the thread that
// reads the lemmas once they and the exception lists are in, while the
// synsets may still be read: it may touch the lemma side only (lemma_ids,
// lemmas, exceptions, multiword_*).
void LoadDatabase(const std::string& dir, WordNet* wordnet, void (*with_lemmas)(WordNet*) = nullptr);

// The lemma's entry, or null when it is in no part of speech.
const Lemma* FindLemma(const WordNet& wordnet, std::string_view lemma);

// True when the lemma has senses in part of speech pos.
bool HasSenses(const WordNet& wordnet, std::string_view lemma, Pos pos);

// Fills synset->id from its offset and part of speech.
void WriteSynsetId(Synset* synset);

// Appends the synset's id.
void AppendSynsetId(const Synset& synset, std::string* out);

}  // namespace lumora::wordnet
