/*
 * Undoes inflection to find the base forms of a word, and applies it to list the ways lemmas of
 * several words can be spelled. Going back, BaseForms gathers candidates from InflectionBases, and
 * AddIfListed drops those without senses. Going forward, IndexMultiwordSpellings inverts the
 * exception lists and runs the rules from ending to suffix. Both directions take their rules from
 * RulesOf, so a changed rule alters look-ups and index together.
 */
#include "annotate/morphy.h"

#include <algorithm>
#include <unordered_map>

namespace lumora::annotate {

namespace {

struct Detachment {
  // A word that ends in suffix has it replaced by ending; the index swaps the two roles.
  std::string_view suffix, ending;
};

// WordNet's rules of detachment, per part of speech; adverbs have none.
constexpr Detachment kNounRules[] = {{"s", ""},     {"ses", "s"},  {"xes", "x"}, {"zes", "z"},
                                     {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
// Every matching rule is applied, not just the first, and table order is result order: "banked"
// yields "banke", then "bank".
constexpr Detachment kVerbRules[] = {{"s", ""},  {"ies", "y"}, {"es", "e"},  {"es", ""},
                                     {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
constexpr Detachment kAdjRules[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

// Duplicates are sought from index first onward only, so what the caller's vector held before does
// not suppress a form.
void AddIfListed(const WordNet& wordnet, std::string form, Pos pos, std::vector<std::string>* forms,
                 size_t first) {
  if (!HasSenses(wordnet, form, pos)) return;
  if (std::find(forms->begin() + first, forms->end(), form) != forms->end()) return;
  forms->push_back(std::move(form));
}

const Detachment* RulesOf(Pos pos, size_t* count) {
  switch (pos) {
    case kNoun: return *count = std::size(kNounRules), kNounRules;
    case kVerb: return *count = std::size(kVerbRules), kVerbRules;
    case kAdj: return *count = std::size(kAdjRules), kAdjRules;
    // A count of zero keeps callers' loops from touching the null pointer.
    default: return *count = 0, nullptr;
  }
}

}  // namespace

void IndexMultiwordSpellings(WordNet* wordnet) {
  WordNet& wn = *wordnet;
  // base -> inflected forms, per part of speech
  std::unordered_map<std::string, std::vector<std::string>> inflected[kPosCount];
  // The lists map a form to its bases; inverting them once here avoids a scan of every exception
  // for every lemma.
  for (int pos = 0; pos < kPosCount; ++pos)
    for (const auto& [form, bases] : wn.exceptions[pos].entries)
      for (const std::string& base : bases) inflected[pos][base].push_back(form);
  auto inflections = [&](const std::string& word, Pos pos, std::vector<std::string>* out) {
    auto listed = inflected[pos].find(word);
    if (listed != inflected[pos].end()) out->insert(out->end(), listed->second.begin(), listed->second.end());
    // An empty ending matches any word, so the result is generous: the verb "look" gives "looks",
    // "lookes", "looked" and "looking". The size test leaves at least one character before the
    // suffix.
    size_t count;
    const Detachment* rules = RulesOf(pos, &count);
    for (size_t r = 0; r < count; ++r)
      if (word.ends_with(rules[r].ending) && word.size() > rules[r].ending.size())
        out->push_back(word.substr(0, word.size() - rules[r].ending.size()) + std::string(rules[r].suffix));
  };

  std::vector<std::string> spellings, words;
  for (const auto& [lemma, id] : wn.lemma_ids.entries) {
    if (lemma.find('_') == std::string::npos) continue;
    words.clear();
    for (size_t start = 0;;) {
      size_t end = lemma.find('_', start);
      words.push_back(lemma.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    size_t k = words.size();
    // Lemmas of more than four words are left out, as are those that begin or end with an
    // underscore, which have no first or last word to inflect.
    if (k > 4 || words.front().empty() || words.back().empty()) continue;
    std::string head = lemma.substr(0, lemma.size() - words.back().size());  // with its '_'
    std::string tail = lemma.substr(words.front().size());                   // with its '_'
    spellings.assign(1, lemma);
    const Lemma& entry = wn.lemmas[id];
    for (int pos = 0; pos < kPosCount; ++pos) {
      // Equal bounds mean an empty sense range, so the lemma is not inflected in a part of speech
      // it lacks.
      if (entry.pos_begin[pos + 1] == entry.pos_begin[pos]) continue;
      std::vector<std::string> forms;
      inflections(words.front(), Pos(pos), &forms);
      for (const std::string& f : forms) spellings.push_back(f + tail);
      forms.clear();
      inflections(words.back(), Pos(pos), &forms);
      for (const std::string& f : forms) spellings.push_back(head + f);
    }
    for (const std::string& spelling : spellings) {
      // The same table holds whole spellings and mere prefixes; this flag tells them apart.
      wn.multiword_prefixes.At(wn.multiword_prefixes.Emplace(spelling).first).spelling = true;
      // Enters each word after the first: "new_york_city" adds "york" and "city".
      for (size_t cut = spelling.find('_'); cut != std::string::npos;) {
        size_t next = spelling.find('_', cut + 1);
        wn.multiword_later_words.Emplace(
            std::string_view(spelling).substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1), 1);
        cut = next;
      }
      // Every proper prefix of whole words can be the form of a first token.
      for (size_t cut = spelling.find('_'); cut != std::string::npos; cut = spelling.find('_', cut + 1)) {
        // Lemmas of different lengths can share a prefix, so the largest word count is kept. It
        // fits the byte because k is at most 4.
        uint8_t& reach = wn.multiword_prefixes.At(wn.multiword_prefixes.Emplace(spelling.substr(0, cut)).first).reach;
        reach = std::max<uint8_t>(reach, k);
      }
    }
  }
}

// Bases may repeat and need not be words: the noun "axes" gets "axis" from its exception, then
// "axe" and "ax" from the rules.
void InflectionBases(const WordNet& wordnet, std::string_view word, Pos pos, std::vector<std::string>* bases) {
  if (const std::vector<std::string>* listed = wordnet.exceptions[pos].Get(word))
    bases->insert(bases->end(), listed->begin(), listed->end());
  size_t rule_count;
  const Detachment* rules = RulesOf(pos, &rule_count);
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
  // Without an underscore there is no separate first word, and with a leading one that word would
  // be empty.
  if (underscore == std::string_view::npos || underscore == 0) return;
  bases.clear();
  InflectionBases(wordnet, word.substr(0, underscore), pos, &bases);
  // "looked_up" is tried as "looke_up" and "look_up"; the sense check keeps the real one.
  for (const std::string& base : bases)
    AddIfListed(wordnet, base + std::string(word.substr(underscore)), pos, forms, first);
}

}  // namespace lumora::annotate
