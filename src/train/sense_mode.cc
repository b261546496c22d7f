// Sense mode: the synset vocabulary holds sense keys, the word part of a
// token joined to one of its ids by "_". Every lookup of an annotation forms
// the key from the word part of the token that carries it.

#include <cstdint>
#include <cstring>

#include "train/worker.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

int FindSenses(const Vocabulary& senses, const char* token, int* found) {
  char word[kTokenBufferSize];
  getWord(token, word);
  return FindAnnotationKeys(senses, token, word, found);
}

}  // namespace lumora
