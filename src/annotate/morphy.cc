#include "annotate/morphy.h"

#include <algorithm>

namespace {

struct Detachment {
  std::string_view suffix, ending;
};

// WordNet's rules of detachment, per part of speech; adverbs have none.
constexpr Detachment kNounRules[] = {{"s", ""},     {"ses", "s"},  {"xes", "x"}, {"zes", "z"},
                                     {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
constexpr Detachment kVerbRules[] = {{"s", ""},  {"ies", "y"}, {"es", "e"},  {"es", ""},
                                     {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
constexpr Detachment kAdjRules[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

void AddIfListed(const WordNet& wordnet, std::string form, Pos pos, std::vector<std::string>* forms,
                 size_t first) {
  if (!HasSenses(wordnet, form, pos)) return;
  if (std::find(forms->begin() + first, forms->end(), form) != forms->end()) return;
  forms->push_back(std::move(form));
}

}  // namespace

void InflectionBases(const WordNet& wordnet, std::string_view word, Pos pos, std::vector<std::string>* bases) {
  auto exception = wordnet.exceptions[pos].find(std::string(word));
  if (exception != wordnet.exceptions[pos].end())
    bases->insert(bases->end(), exception->second.begin(), exception->second.end());
  const Detachment* rules = nullptr;
  size_t rule_count = 0;
  switch (pos) {
    case kNoun: rules = kNounRules, rule_count = std::size(kNounRules); break;
    case kVerb: rules = kVerbRules, rule_count = std::size(kVerbRules); break;
    case kAdj: rules = kAdjRules, rule_count = std::size(kAdjRules); break;
    case kAdv: break;
  }
  for (size_t r = 0; r < rule_count; ++r) {
    const Detachment& rule = rules[r];
    // A rule never strips a word down to nothing ("s" is not the plural of "").
    if (word.size() <= rule.suffix.size() || !word.ends_with(rule.suffix)) continue;
    std::string base(word.substr(0, word.size() - rule.suffix.size()));
    base += rule.ending;
    bases->push_back(std::move(base));
  }
}

void BaseForms(const WordNet& wordnet, std::string_view word, Pos pos, std::vector<std::string>* forms) {
  size_t first = forms->size();
  std::vector<std::string> bases;
  AddIfListed(wordnet, std::string(word), pos, forms, first);
  InflectionBases(wordnet, word, pos, &bases);
  for (std::string& base : bases) AddIfListed(wordnet, std::move(base), pos, forms, first);
  // A lemma of several words inflects in its last word ("hot_dogs", which the
  // rules above cover) or in its first ("looked_up").
  size_t underscore = word.find('_');
  if (underscore == std::string_view::npos || underscore == 0) return;
  bases.clear();
  InflectionBases(wordnet, word.substr(0, underscore), pos, &bases);
  for (const std::string& base : bases)
    AddIfListed(wordnet, base + std::string(word.substr(underscore)), pos, forms, first);
}
