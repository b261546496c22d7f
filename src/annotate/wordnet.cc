/*
 * Loads through the WordNet library, passing IndexMultiwordSpellings for the multiword forms.
 */
#include "annotate/wordnet.h"

#include "annotate/morphy.h"

namespace lumora::annotate {

void LoadWordNet(const std::string& dir, WordNet* wordnet) {
  wordnet::LoadDatabase(dir, wordnet, IndexMultiwordSpellings);
}

}  // namespace lumora::annotate
