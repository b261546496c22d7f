#pragma once

// The length of a synset id, one definition for the trainer's token format
// (a word, the annotation separator, an id) and the WordNet reader's ids
// ("wn:", 8 digits of offset, a part-of-speech letter).

namespace lumora {

constexpr int kSynsetIdLength = 12;

}  // namespace lumora
