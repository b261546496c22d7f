#include "annotate/annotator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "annotate/context_scorer.h"
#include "annotate/morphy.h"
#include "base/error.h"
#include "vocab/tokens.h"

namespace lumora::annotate {

namespace {

// lumora's token limit and annotation layout.
constexpr size_t kTokenLimit = lumora::kTokenMaxLength;
constexpr std::string_view kSeparator = lumora::kAnnotationSeparator;
constexpr size_t kAnnotationBytes = lumora::kAnnotationSeparatorLength + lumora::kSynsetIdLength;
static_assert(sizeof(Candidate::id) == lumora::kSynsetIdLength && sizeof(Synset::id) == lumora::kSynsetIdLength);
// Connected mode compares at most this many candidates per token.
constexpr size_t kMaxLinkedCandidates = 16;
// Weight of the link evidence against the log of the frequency prior: a
// candidate linked to the likeliest sense of one neighbour gains as much as
// a factor e in frequency.
constexpr double kLinkWeight = 1.0;

// Byte length of the punctuation mark at the start (or, with at_end, the end)
// of s: an ASCII mark, or one of the common UTF-8 quotes, dashes and
// ellipsis; 0 when s does not begin (end) with one.
size_t PunctuationAt(std::string_view s, bool at_end) {
  if (s.empty()) return 0;
  unsigned char c = at_end ? s.back() : s.front();
  if (c < 128) return (c > 32 && c < 127 && !isalnum(c)) ? 1 : 0;
  static constexpr std::string_view kMarks[] = {
      "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x93",
      "\xE2\x80\x94", "\xE2\x80\xA6", "\xC2\xAB",     "\xC2\xBB"};
  for (std::string_view mark : kMarks)
    if (at_end ? s.ends_with(mark) : s.starts_with(mark)) return mark.size();
  return 0;
}

void SplitToken(std::string_view text, TokenParts* t) {
  t->text = text;
  std::string_view body = text;
  while (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  t->body = body;
  t->inner_return = body.find('\r') != std::string_view::npos;
  size_t kept = text.size() - std::count(text.begin(), text.end(), '\r');
  size_t separator = body.find(kSeparator);
  t->pass_through = separator != std::string_view::npos || kept > kTokenLimit || body == lumora::kEosToken;
  std::string_view word = separator == std::string_view::npos ? body : body.substr(0, separator);
  size_t lead = 0, n;
  while ((n = PunctuationAt(word.substr(lead), false)) > 0) lead += n;
  size_t trail = 0;
  while (lead + trail < word.size() && (n = PunctuationAt(word.substr(lead, word.size() - lead - trail), true)) > 0)
    trail += n;
  t->lead = word.substr(0, lead);
  t->core = word.substr(lead, word.size() - lead - trail);
  t->trail = word.substr(word.size() - trail);
}

// A candidate with what orders it: its weighed tag count, then its sense
// number.
struct Ranked {
  Candidate candidate;
  uint32_t count, sense_number;
};

// A noun's own lemma against the bases it is an inflection of: a plural that
// WordNet lists as a lemma ("feelings", "relations") has its tagged count
// weighed against its singular's, whose count covers both numbers; about a
// quarter of Brown's common nouns are plural, so the plural lemma's count
// counts four times. (A form that is no inflection has only its own lemma.)
constexpr uint32_t kPluralLemmaWeight = 4;

// Sorts by count (higher first), then sense number, keeping the order given
// (parts of speech, then base forms) for ties, and drops repeats.
void SortCandidates(std::vector<Ranked>* list, std::vector<Candidate>* out) {
  std::stable_sort(list->begin(), list->end(), [](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.sense_number < b.sense_number;
  });
  for (const Ranked& r : *list) {
    bool seen = false;
    for (const Candidate& c : *out) seen |= c.synset == r.candidate.synset;
    if (!seen) out->push_back(r.candidate);
  }
}

// For each unit in [first, last) other than skip, raises (*best)[v - first]
// to the prior of each candidate of unit v that is linked to synset a (or is
// a): walks a's links, looking up in the line's index only the synsets that
// the line's bitmap holds, and of each only the entries of units within
// [first, last) (a word repeated all over a long line is met only in
// reach, so the cost stays linear in the line).
void BestLinkedPriors(const WordNet& wn, const Candidate& a, size_t first, size_t last, size_t skip,
                      const LinkBuffers& buffers, std::vector<double>* best) {
  const std::vector<LinkEntry>& index = buffers.index;
  const uint64_t* present = buffers.present.data();
  auto from = index.begin();
  auto raise = [&](uint32_t synset) {
    if (!(present[synset >> 6] >> (synset & 63) & 1)) return;
    auto at = std::lower_bound(from, index.end(), synset, [&](const LinkEntry& e, uint32_t x) {
      return e.synset != x ? e.synset < x : e.unit < first;
    });
    from = at;
    for (auto e = at; e != index.end() && e->synset == synset && e->unit < last; ++e)
      if (e->unit != skip) {
        double& b = (*best)[e->unit - first];
        b = std::max(b, e->prior);
      }
  };
  raise(a.synset);
  from = index.begin();
  // The links are sorted: each search starts where the last hit was.
  for (uint32_t k = a.links_begin; k < a.links_end; ++k) raise(wn.links[k]);
}

}  // namespace

// Each unit compares at most kMaxLinkedCandidates.

void ReorderByLinks(const WordNet& wn, int window, std::vector<Candidates>* units, LinkBuffers* buffers) {
  size_t n = units->size();
  std::vector<double>& priors = buffers->priors;
  std::vector<size_t>& priors_at = buffers->priors_at;
  std::vector<LinkEntry>& index = buffers->index;
  priors.clear();
  priors_at.clear();
  index.clear();
  for (size_t u = 0; u < n; ++u) {
    Candidates c = (*units)[u];
    priors_at.push_back(priors.size());
    double total = 0;
    for (const Candidate& x : c) total += x.tag_count + 1.0;
    for (size_t j = 0; j < c.size(); ++j) {
      priors.push_back((c[j].tag_count + 1.0) / total);
      if (j < kMaxLinkedCandidates) {
        index.push_back({c[j].synset, uint32_t(u), priors.back()});
        // The links are mostly out of cache: ask for them all at once.
        if (c.size() > 1) __builtin_prefetch(wn.links.data() + c[j].links_begin);
      }
    }
  }
  std::sort(index.begin(), index.end(),
            [](const LinkEntry& a, const LinkEntry& b) { return a.synset != b.synset ? a.synset < b.synset : a.unit < b.unit; });
  std::vector<uint64_t>& present = buffers->present;
  present.resize((wn.synsets.size() + 63) / 64);
  for (const LinkEntry& e : index) present[e.synset >> 6] |= uint64_t(1) << (e.synset & 63);

  std::vector<Candidate>& reordered = buffers->reordered;
  CopyLists(*units, &reordered);
  std::vector<std::pair<double, size_t>>& scored = buffers->scored;
  std::vector<double>& best = buffers->best;
  size_t at = 0;
  for (size_t u = 0; u < n; ++u) {
    Candidates c = (*units)[u];
    size_t here = at;
    at += c.size();
    if (c.size() < 2) continue;
    scored.clear();
    size_t first = u >= size_t(window) ? u - window : 0, last = std::min(n, u + window + 1);
    for (size_t i = 0; i < c.size(); ++i) {
      double evidence = 0;
      if (i < kMaxLinkedCandidates) {
        best.assign(last - first, 0.0);
        BestLinkedPriors(wn, c[i], first, last, u, *buffers, &best);
        // Summed in the order of the units, as the scores are compared exactly.
        for (size_t v = first; v < last; ++v)
          if (v != u) evidence += best[v - first];
      }
      scored.push_back({std::log(priors[priors_at[u] + i]) + kLinkWeight * evidence, i});
    }
    WriteInOrder(&scored, c, reordered.data() + here);
  }
  for (const LinkEntry& e : index) present[e.synset >> 6] = 0;
  PointAtLists(reordered, units);
}

void CopyLists(const std::vector<Candidates>& units, std::vector<Candidate>* lists) {
  lists->clear();
  for (Candidates c : units) lists->insert(lists->end(), c.begin(), c.end());
}

void WriteInOrder(std::vector<std::pair<double, size_t>>* scored, Candidates c, Candidate* out) {
  // A stable insertion sort: the lists are short, and std::stable_sort
  // would allocate.
  std::vector<std::pair<double, size_t>>& s = *scored;
  for (size_t k = 1; k < s.size(); ++k)
    for (size_t m = k; m > 0 && s[m].first > s[m - 1].first; --m) std::swap(s[m], s[m - 1]);
  for (size_t k = 0; k < s.size(); ++k) out[k] = c[s[k].second];
}

void PointAtLists(const std::vector<Candidate>& lists, std::vector<Candidates>* units) {
  size_t at = 0;
  for (Candidates& c : *units) {
    c = Candidates(lists.data() + at, c.size());
    at += c.size();
  }
}

namespace {

// Writes body with as many annotations as fit lumora's token limit (the
// carriage returns that lumora skips do not count), then its trailing returns.
void WriteAnnotated(const WordNet& wn, std::string_view body, size_t kept_bytes, std::string_view returns,
                    Candidates candidates, size_t most, std::string* out) {
  out->append(body);
  for (size_t i = 0; i < candidates.size() && i < most; ++i) {
    if (kept_bytes + kAnnotationBytes > kTokenLimit) break;
    out->append(kSeparator);
    out->append(candidates[i].id, sizeof candidates[i].id);
    kept_bytes += kAnnotationBytes;
  }
  out->append(returns);
}

}  // namespace

std::string LookupForm(std::string_view token) {
  size_t lead = 0, n;
  while ((n = PunctuationAt(token.substr(lead), false)) > 0) lead += n;
  token.remove_prefix(lead);
  while ((n = PunctuationAt(token, true)) > 0) token.remove_suffix(n);
  std::string form;
  form.reserve(token.size());
  for (size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    if (c == '\r') continue;
    // The typographic apostrophe (U+2019) of edited text is looked up as
    // the plain one: "bank’s", "don’t".
    if (token.substr(i, 3) == "\xE2\x80\x99") {
      form += '\'';
      i += 2;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '-') c = '_';
    form += c;
  }
  return form;
}

bool IsStopword(std::string_view form) {
  static const std::unordered_set<std::string_view> kStopwords = {
      // articles
      "a", "an", "the",
      // pronouns, possessives and demonstratives
      "i", "me", "my", "mine", "myself", "you", "your", "yours", "yourself", "yourselves", "he", "him",
      "his", "himself", "she", "her", "hers", "herself", "it", "its", "itself", "we", "us", "our", "ours",
      "ourselves", "they", "them", "their", "theirs", "themselves", "who", "whom", "whose", "which", "what",
      "whoever", "whomever", "whatever", "whichever", "this", "that", "these", "those", "someone",
      "somebody", "something", "anyone", "anybody", "anything", "everyone", "everybody", "everything",
      "nobody", "nothing",
      // prepositions
      "above", "against", "amid", "among", "amongst", "at", "before", "behind", "below", "beneath",
      "beside", "besides", "between", "beyond", "by", "despite", "during", "except", "for", "from", "in",
      "into", "of", "on", "onto", "per", "than", "through", "throughout", "to", "toward", "towards",
      "under", "underneath", "upon", "via", "with", "within", "without", "until",
      // conjunctions
      "and", "or", "nor", "but", "if", "because", "although", "though", "whether", "while", "unless",
      "whereas", "as"};
  return kStopwords.count(form) > 0;
}

namespace {

const Candidates kNoCandidates;

// Shares what this thread computed unless another thread was first; returns
// the shared one.
template <typename T>
const T* Publish(std::atomic<const T*>* slot, const T* made) {
  const T* first = nullptr;
  if (slot->compare_exchange_strong(first, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
  return first;
}

// This thread's arena in the shared table, taken when first needed.
Arena* SharedArena(AnnotatorScratch* scratch) {
  if (!scratch->arena) {
    std::lock_guard lock(scratch->forms->mutex);
    scratch->arena = &scratch->forms->arenas.emplace_back();
  }
  return scratch->arena;
}

// Where the lists of info go.
Arena* ArenaOf(const FormInfo& info, AnnotatorScratch* scratch) {
  return info.line_only ? &scratch->line_arena : SharedArena(scratch);
}

void Describe(const WordNet& wn, std::string_view word, Arena* arena, FormInfo* info) {
  std::string form = LookupForm(word);
  if (form.empty()) return;
  // An abbreviation is looked up with its period, which the token's
  // trailing punctuation holds (SplitLine gives it back): one with a period
  // inside ("u.s."), or one that is no word without it ("dr.", not "no.").
  std::string dotted = form + '.';
  bool listed_dotted = FindLemma(wn, dotted) != nullptr;
  if (word.ends_with('.') && listed_dotted) {
    form = std::move(dotted);
    listed_dotted = false;
  }
  info->takes_period = listed_dotted && (form.find('.') != std::string::npos || (!FindLemma(wn, form) && !IsStopword(form)));
  info->form = Copy(arena, form);
  const MultiwordPrefix* prefix = wn.multiword_prefixes.Get(form);
  info->multiword_reach = prefix ? prefix->reach : 0;
  info->stopword = IsStopword(form);
  info->later_word = wn.multiword_later_words.Get(form) != nullptr;
  if (HasSenses(wn, form, kAdj)) {
    std::vector<std::string> bases;
    InflectionBases(wn, form, kVerb, &bases);
    for (const std::string& base : bases) info->participle |= base != form && HasSenses(wn, base, kVerb);
  }
}

}  // namespace

FormInfo& InfoOf(const WordNet& wn, std::string_view word, AnnotatorScratch* scratch) {
  if (!scratch->forms) {
    scratch->own_forms = std::make_unique<FormTable>(kDefaultFormCapacity);
    scratch->forms = scratch->own_forms.get();
  }
  FormTable& table = *scratch->forms;
  uint64_t hash = HashText(word);
  if (FormInfo* found = table.words.Find(word, hash)) return *found;
  // Words longer than any token lumora keeps are not worth a place.
  if (word.size() <= kTokenLimit && table.words.Reserve()) {
    Arena* arena = SharedArena(scratch);
    using Entry = ConcurrentStringTable<FormInfo>::Entry;
    auto* entry = new (Allocate(arena, sizeof(Entry), alignof(Entry))) Entry;
    entry->key = Copy(arena, word);
    entry->hash = hash;
    Describe(wn, word, arena, &entry->value);
    Entry* shared = table.words.Add(entry);
    return shared ? shared->value : entry->value;  // else this thread's own
  }
  FormInfo& info = scratch->overflow.emplace_back();
  info.line_only = true;
  Describe(wn, word, &scratch->line_arena, &info);
  return info;
}

Candidates CandidatesOf(const WordNet& wn, std::string_view form, FormInfo* info, int pos,
                        AnnotatorScratch* scratch) {
  std::atomic<const Candidates*>* slot = &info->candidates[pos + 1];
  if (const Candidates* known = slot->load(std::memory_order_acquire)) return *known;

  std::vector<Ranked> list;
  auto collect = [&](std::string_view word, int p) {
    scratch->bases.clear();
    BaseForms(wn, word, Pos(p), &scratch->bases);
    for (const std::string& base : scratch->bases) {
      const Lemma* lemma = FindLemma(wn, base);
      // Only for a noun as tagged: untagged, the counts of the parts of
      // speech stay comparable.
      uint32_t weight = pos == kNoun && base == word ? kPluralLemmaWeight : 1;
      for (uint32_t s = lemma->pos_begin[p]; s < lemma->pos_begin[p + 1]; ++s) {
        const Synset& synset = wn.synsets[wn.senses[s].synset];
        Candidate c{wn.senses[s].synset, wn.senses[s].tag_count, {}, synset.links_begin, synset.links_end};
        memcpy(c.id, synset.id, sizeof c.id);
        list.push_back({c, c.tag_count * weight, wn.senses[s].sense_number});
      }
    }
  };
  for (int p = 0; p < kPosCount; ++p)
    if (pos < 0 || p == pos) collect(form, p);
  // A possessive is looked up without its "'s".
  if (list.empty() && form.size() > 2 && form.ends_with("'s"))
    for (int p = 0; p < kPosCount; ++p)
      if (pos < 0 || p == pos) collect(form.substr(0, form.size() - 2), p);
  if (list.empty()) return *Publish(slot, &kNoCandidates);
  std::vector<Candidate> sorted;
  SortCandidates(&list, &sorted);
  Arena* arena = ArenaOf(*info, scratch);
  auto* items = static_cast<Candidate*>(Allocate(arena, sorted.size() * sizeof(Candidate), alignof(Candidate)));
  std::uninitialized_copy(sorted.begin(), sorted.end(), items);
  return *Publish(slot, new (Allocate(arena, sizeof(Candidates), alignof(Candidates)))
                            Candidates(items, sorted.size()));
}

void SplitLine(const WordNet& wn, std::string_view line, AnnotatorScratch* scratch) {
  LineBuffers& buffers = scratch->line;
  std::vector<TokenParts>& tokens = buffers.tokens;
  std::vector<std::string_view>& gaps = buffers.gaps;
  tokens.clear();
  gaps.clear();
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    gaps.push_back(line.substr(start, i - start));
    if (i >= line.size()) break;
    start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    tokens.emplace_back();
    TokenParts& token = tokens.back();
    SplitToken(line.substr(start, i - start), &token);
    token.info = &InfoOf(wn, token.core.empty() ? token.body : token.core, scratch);
    if (token.info->takes_period && token.trail.starts_with('.')) {
      token.core = std::string_view(token.core.data(), token.core.size() + 1);
      token.trail.remove_prefix(1);
      token.info = &InfoOf(wn, token.core, scratch);
    }
    if (!token.pass_through && !token.core.empty()) token.form = token.info->form;
  }
}

void TagTokens(const Annotator& annotator, AnnotatorScratch* scratch) {
  const WordNet& wn = *annotator.wordnet;
  LineBuffers& buffers = scratch->line;
  std::vector<TokenParts>& tokens = buffers.tokens;
  // The tagger sees punctuation apart from words, as in its training text.
  std::vector<const WordScores*>& words = buffers.words;
  std::vector<size_t>& core_at = buffers.core_at;
  words.clear();
  core_at.resize(tokens.size());
  auto add = [&](FormInfo* info, std::string_view word) {
    const WordScores* scores = info->scores.load(std::memory_order_acquire);
    if (!scores) {
      auto* made = new (Allocate(ArenaOf(*info, scratch), sizeof(WordScores), alignof(WordScores))) WordScores;
      ComputeWordScores(*annotator.tagger, word, made);
      scores = Publish(&info->scores, static_cast<const WordScores*>(made));
    }
    words.push_back(scores);
  };
  for (size_t t = 0; t < tokens.size(); ++t) {
    const TokenParts& p = tokens[t];
    if (p.core.empty()) {  // punctuation alone
      core_at[t] = words.size();
      add(p.info, p.body);
      continue;
    }
    if (!p.lead.empty()) add(&InfoOf(wn, p.lead, scratch), p.lead);
    core_at[t] = words.size();
    add(p.info, p.core);
    if (!p.trail.empty()) add(&InfoOf(wn, p.trail, scratch), p.trail);
  }
  std::vector<uint8_t>& tags = buffers.tags;
  TagScored(*annotator.tagger, words, &tags, &buffers.tag_scores);
  for (size_t t = 0; t < tokens.size(); ++t) {
    tokens[t].tag = tags[core_at[t]];
    tokens[t].tag_scores = buffers.tag_scores.data() + core_at[t] * kTagCount;
  }
}

namespace {

// Words that may stand between a verb and its particle ("look the word up").
constexpr size_t kMostBetweenParticle = 3;

// The verb synsets of the phrasal lemma that verb token t makes with a later
// token, setting *particle_at to that token; none when there is no such
// token. The particle is an adverb ("up", "out"; the tagger's "prt" is the
// infinitive "to", never one) up to kMostBetweenParticle words on, with only
// words of a noun phrase or adverbs between and no punctuation; or, right
// after the verb, also a preposition or conjunction ("believe in", "look
// like"). A verb and a preposition are more often a verb and a phrase after
// it ("written in C", "added to the list"), so the phrasal lemma is taken
// there only when the tagged texts have seen it. Another verb, a conjunction
// or a preposition between ends the search: the adverb would belong to
// another clause or phrase.
Candidates PhrasalVerb(const WordNet& wn, size_t t, size_t* particle_at, std::string* form,
                       AnnotatorScratch* scratch) {
  const std::vector<TokenParts>& tokens = scratch->line.tokens;
  const TokenParts& verb = tokens[t];
  if (verb.pass_through || verb.form.empty() || verb.info->multiword_reach < 2 || !verb.trail.empty() ||
      verb.inner_return)
    return {};
  size_t end = std::min(tokens.size(), t + kMostBetweenParticle + 2);
  for (size_t k = t + 1; k < end; ++k) {
    const TokenParts& p = tokens[k];
    if (p.pass_through || p.form.empty() || !p.lead.empty() || p.inner_return) return {};
    bool preposition = p.tag == kTagAdp || p.tag == kTagConj;
    if ((p.tag == kTagAdv || (preposition && k == t + 1)) && p.info->later_word) {
      form->assign(verb.form);
      *form += '_';
      form->append(p.form);
      const MultiwordPrefix* prefix = wn.multiword_prefixes.Get(*form);
      if (prefix && prefix->spelling) {
        Candidates found = CandidatesOf(wn, *form, &InfoOf(wn, *form, scratch), kVerb, scratch);
        if (!found.empty() && (!preposition || found[0].tag_count > 0)) {
          *particle_at = k;
          return found;
        }
      }
    }
    if (preposition || p.tag == kTagParticle || p.tag == kTagVerb || p.tag == kTagModal || p.tag == kTagPunct ||
        p.tag == kTagOther || !p.trail.empty() || p.text.size() != p.body.size())
      return {};
  }
  return {};
}

}  // namespace

void JoinMultiwords(const Annotator& annotator, AnnotatorScratch* scratch) {
  const WordNet& wn = *annotator.wordnet;
  const AnnotateOptions& options = annotator.options;
  const std::vector<TokenParts>& tokens = scratch->line.tokens;
  const std::vector<std::string_view>& gaps = scratch->line.gaps;
  std::vector<Unit>& units = scratch->line.units;
  units.clear();
  auto joinable = [&](size_t k, bool first, bool last) {
    const TokenParts& p = tokens[k];
    return !p.pass_through && !p.inner_return && !p.form.empty() && (first || p.lead.empty()) &&
           (last || (p.trail.empty() && p.text.size() == p.body.size()));
  };
  size_t particle_at = SIZE_MAX, verb_unit = 0;  // a phrasal verb's particle, awaited
  std::string phrasal_form;
  for (size_t t = 0; t < tokens.size();) {
    size_t count = 1;
    std::string joined;
    if (options.multiword && tokens[t].info->multiword_reach >= 2) {
      size_t most = std::min<size_t>(tokens[t].info->multiword_reach, tokens.size() - t);
      std::string form(tokens[t].form);
      size_t bytes = tokens[t].body.size();
      for (size_t n = 2; n <= most; ++n) {
        const TokenParts& last = tokens[t + n - 1];
        // The joined token writes one '_' for the gap; only a single blank
        // is given up so, and every other byte of the line is kept.
        if (gaps[t + n - 1] != " ") break;
        if (!joinable(t + n - 2, n == 2, false) || !joinable(t + n - 1, false, true) || !last.info->later_word)
          break;
        form += '_';
        form.append(last.form);
        bytes += 1 + last.body.size();
        if (bytes + kAnnotationBytes > kTokenLimit) break;
        const MultiwordPrefix* prefix = wn.multiword_prefixes.Get(form);
        if (!prefix) break;
        // "on it", "live in": a run that ends in a closed-class word is
        // rarely the lemma.
        bool closed = options.stopwords && last.info->stopword;
        if (prefix->spelling && !closed && !CandidatesOf(wn, form, &InfoOf(wn, form, scratch), -1, scratch).empty()) {
          count = n;  // the longest run found so far
          joined = form;
        }
        if (prefix->reach <= n) break;  // no longer spelling starts so
      }
    }
    // The unit that holds the awaited particle: a lone token is written as
    // it is; taken into a multi-word lemma, it leaves the verb its own senses.
    bool particle = false;
    if (particle_at != SIZE_MAX && t + count > particle_at) {
      if (t == particle_at && count == 1) particle = true;
      else units[verb_unit].phrasal = {};
      particle_at = SIZE_MAX;
    }
    units.push_back({t, count, std::move(joined), {}, particle});
    if (count == 1 && options.multiword && annotator.tagger && tokens[t].tag == kTagVerb) {
      units.back().phrasal = PhrasalVerb(wn, t, &particle_at, &phrasal_form, scratch);
      verb_unit = units.size() - 1;
    }
    t += count;
  }
}

namespace {

// A possessive pronoun, or a word with "'s" (which may also be "is" or
// "has": "it's", "let's").
bool Possessive(std::string_view form) {
  return form == "my" || form == "your" || form == "his" || form == "her" || form == "its" || form == "our" ||
         form == "their" || form.ends_with("'s");
}

// The tagged uses of a list's senses, all together.
uint64_t TagCount(Candidates candidates) {
  uint64_t count = 0;
  for (const Candidate& c : candidates) count += c.tag_count;
  return count;
}

// The adjective reading of a participle that WordNet lists as an adjective
// ("used", "related", "broken"), which the tagger, trained on Brown's tags,
// mostly calls a verb. Measured on WordNet's own examples and on Brown's
// fine tags (bench/annotate_brown_check): a participle before a noun (or
// before an adjective and a noun, "subsidized public housing", or before
// "and"/"or" and an adjective, "a prolonged and bitter struggle") is an
// adjective unless a subject, an auxiliary or a clause boundary stands
// before it ("he used cars", ", said Smith"; an "-ing" form after a
// preposition or an adverb governs an object: "by making tools"); one after
// a degree adverb ("very limited") is an adjective; after a linking verb
// other than be ("seemed concerned") it is one unless an object or "by"
// follows. After be the passive is as likely, and stays a verb.
bool AdjectiveReading(const std::vector<TokenParts>& tokens, size_t t) {
  static const std::unordered_set<std::string_view> kDegree = {
      "very", "so", "too", "quite", "most", "more", "less", "least", "rather", "somewhat", "extremely",
      "highly", "particularly", "really", "fairly", "pretty", "equally", "increasingly", "how"};
  static const std::unordered_set<std::string_view> kLinking = {
      "seem", "seems", "seemed", "seeming", "become", "becomes", "became", "becoming", "remain", "remains",
      "remained", "appear", "appears", "appeared", "look", "looks", "looked", "feel", "feels", "felt", "get",
      "gets", "got", "gotten", "getting", "grow", "grows", "grew", "stay", "stays", "stayed", "sound",
      "sounds", "sounded"};
  const TokenParts& p = tokens[t];
  if (p.tag != kTagVerb || !p.info->participle) return false;
  bool ing = p.form.ends_with("ing");
  const TokenParts* next = t + 1 < tokens.size() ? &tokens[t + 1] : nullptr;
  const TokenParts* prev = t > 0 ? &tokens[t - 1] : nullptr;
  const TokenParts* after = t + 2 < tokens.size() ? &tokens[t + 2] : nullptr;
  bool before_noun = next && p.trail.empty() &&
                     (next->tag == kTagNoun ||
                      (after && next->trail.empty() &&
                       ((next->tag == kTagAdj && after->tag == kTagNoun) ||
                        ((next->form == "and" || next->form == "or") && after->tag == kTagAdj))));
  if (before_noun) {
    if (!prev) return true;
    bool boundary = prev->tag == kTagPunct || !prev->trail.empty() || prev->form == "which";
    int tag = prev->tag;
    bool modifier_slot = tag == kTagDet || tag == kTagAdj || tag == kTagNum || tag == kTagConj ||
                         ((tag == kTagAdp || tag == kTagAdv) && !ing) || Possessive(prev->form);
    if (modifier_slot && !boundary) return true;
  }
  if (prev && prev->trail.empty() && kDegree.count(prev->form)) return true;
  if (!ing) {
    size_t k = t;  // past adverbs: "seemed rather concerned"
    while (k > 0 && tokens[k - 1].tag == kTagAdv && tokens[k - 1].trail.empty()) --k;
    if (k > 0 && tokens[k - 1].trail.empty() && kLinking.count(tokens[k - 1].form)) {
      bool object = next && (next->form == "by" || next->tag == kTagDet || next->tag == kTagNoun ||
                             next->tag == kTagPron || next->tag == kTagNum);
      if (!object || !p.trail.empty()) return true;
    }
  }
  return false;
}

// Where the tagger, trained on Brown's tags, and WordNet's parts of speech
// part ways, the part of speech the words around a token call for: -1 when
// they call for none (the tagged one stands). Measured on WordNet's own
// examples (bench/sense_examples.py, the tuning half) and on Brown's fine
// tags (bench/annotate_brown_check):
//   - a determiner before a noun that WordNet lists as an adjective ("more
//     money", "no doubt", "the same day") is one; before an adjective it
//     qualifies it ("more recent") and stays where its tag leads;
//   - so is an adverb between a determiner, an adjective, a number or a
//     possessive and a noun ("the only way", "a kindly man");
//   - a noun before a noun whose second tag is an adjective is one unless
//     WordNet's tagged counts favour the noun ("liquid fuel", and a rare
//     word counted neither way; "stone wall" stays a noun); a possessive
//     never is;
//   - a verb after an article or a possessive pronoun whose second tag is a
//     noun is one ("the shooting", "his look"); "her" may be an object and
//     "'s" a contraction ("let's go"), so neither counts;
//   - a line's first word, tagged noun with verb second, is a verb when a
//     determiner or a pronoun follows as its object ("Repair my shoes").
// Brown tags a gerund as a verb ("the sampling"), so its check counts these
// against the rule; WordNet lists the gerund as a noun, and its tagged texts
// use it so ("training": 71 uses as a noun).
int ContextReading(const WordNet& wn, const std::vector<TokenParts>& tokens, size_t t, AnnotatorScratch* scratch) {
  const TokenParts& p = tokens[t];
  const TokenParts* next = t + 1 < tokens.size() && p.trail.empty() ? &tokens[t + 1] : nullptr;
  const TokenParts* prev = t > 0 && tokens[t - 1].trail.empty() ? &tokens[t - 1] : nullptr;
  switch (p.tag) {
    case kTagDet:
      return next && next->tag == kTagNoun ? kAdj : -1;
    case kTagAdv:
      return next && next->tag == kTagNoun && prev &&
                     (prev->tag == kTagDet || prev->tag == kTagAdj || prev->tag == kTagNum || Possessive(prev->form))
                 ? kAdj
                 : -1;
    case kTagNoun: {
      if (next && next->tag == kTagNoun && !p.form.ends_with("'s")) {
        // Most nouns have no adjective senses: that is known before the scores are read.
        Candidates adjective = CandidatesOf(wn, p.form, p.info, kAdj, scratch);
        if (!adjective.empty() && SecondTag(p.tag_scores, p.tag) == kTagAdj)
          return TagCount(adjective) >= TagCount(CandidatesOf(wn, p.form, p.info, kNoun, scratch)) ? kAdj : -1;
      }
      bool object = next && (next->tag == kTagDet || next->tag == kTagPron);
      return t == 0 && object && SecondTag(p.tag_scores, p.tag) == kTagVerb ? kVerb : -1;
    }
    case kTagVerb: {
      // Articles and possessive pronouns are closed-class words: most verbs
      // are passed over by the flag alone.
      bool article = prev && prev->info->stopword && prev->form != "her" &&
                     (prev->form == "a" || prev->form == "an" || prev->form == "the" || Possessive(prev->form));
      return article && SecondTag(p.tag_scores, p.tag) == kTagNoun ? kNoun : -1;
    }
  }
  return -1;
}

// The lemma a contraction stands for, as tokenised text writes it ("n't",
// "'s", "'re", "'ve"; "ca n't"): "-" for one that gets no annotation (a
// modal, a possessive), empty for a token that is no contraction.
std::string_view ContractionLemma(const std::vector<TokenParts>& tokens, size_t t) {
  const TokenParts& p = tokens[t];
  if (p.form.size() > 3) return {};  // most tokens
  if (p.form == "n't") return "not";
  const TokenParts* next = t + 1 < tokens.size() ? &tokens[t + 1] : nullptr;
  if ((p.form == "ca" || p.form == "wo" || p.form == "sha") && next && next->form == "n't") return "-";
  if (p.lead != "'" && p.lead != "\xE2\x80\x99") return {};
  if (p.form == "re" || p.form == "m") return "be";
  if (p.form == "ve") return "have";
  if (p.form == "d" || p.form == "ll") return "-";
  if (p.form == "s") {
    if (next && (next->form == "been" || next->form == "got")) return "have";
    static const std::unordered_set<std::string_view> kSubjects = {"it", "he", "she", "that", "there", "here", "what",
                                                                    "who", "where", "how", "this", "let"};
    bool verb = p.tag == kTagVerb || (t > 0 && kSubjects.count(tokens[t - 1].form));
    return verb ? "be" : "-";
  }
  return {};
}

}  // namespace

void FindCandidates(const Annotator& annotator, AnnotatorScratch* scratch) {
  const WordNet& wn = *annotator.wordnet;
  const AnnotateOptions& options = annotator.options;
  const std::vector<TokenParts>& tokens = scratch->line.tokens;
  const std::vector<Unit>& units = scratch->line.units;
  std::vector<Candidates>& candidates = scratch->line.candidates;
  candidates.assign(units.size(), {});
  // Each unit's candidates in its tagged part of speech (an adjective for a
  // participle read as one, the part of speech its context calls for), else
  // in the tagger's second choice, else in all.
  for (size_t u = 0; u < units.size(); ++u) {
    const Unit& unit = units[u];
    const TokenParts& first = tokens[unit.first];
    const TokenParts& last = tokens[unit.first + unit.count - 1];
    std::string_view form = unit.count == 1 ? first.form : unit.joined;
    if (unit.count == 1) {
      if (first.pass_through || first.form.empty()) continue;
      if (options.stopwords && first.info->stopword) {
        // "stayed behind", "see above": the adverb of a preposition
        if (annotator.tagger && first.tag == kTagAdv) candidates[u] = CandidatesOf(wn, form, first.info, kAdv, scratch);
        continue;
      }
      std::string_view lemma = ContractionLemma(tokens, unit.first);
      if (lemma == "-") continue;
      if (!lemma.empty()) {
        candidates[u] = CandidatesOf(wn, lemma, &InfoOf(wn, lemma, scratch), lemma == "not" ? kAdv : kVerb, scratch);
        continue;
      }
      if (annotator.tagger && first.tag == kTagModal) continue;
    }
    // Unless found already: in the tagged parts of speech, the tagger's
    // second choice, then all.
    auto by_tags = [&](std::string_view f, FormInfo* i, Candidates found) {
      if (annotator.tagger) {
        for (int tag : {first.tag, last.tag}) {
          int pos = WordNetPosOfTag(tag);
          if (pos >= 0 && found.empty()) found = CandidatesOf(wn, f, i, pos, scratch);
        }
        // The scores are read only for a word without candidates in its tag.
        int second = found.empty() ? WordNetPosOfTag(SecondTag(first.tag_scores, first.tag)) : -1;
        if (second >= 0) found = CandidatesOf(wn, f, i, second, scratch);
      }
      return found.empty() ? CandidatesOf(wn, f, i, -1, scratch) : found;
    };
    FormInfo* info = unit.count == 1 ? first.info : &InfoOf(wn, form, scratch);
    Candidates found;
    if (annotator.tagger && unit.count == 1) {
      if (AdjectiveReading(tokens, unit.first)) found = CandidatesOf(wn, form, info, kAdj, scratch);
      int pos = found.empty() ? ContextReading(wn, tokens, unit.first, scratch) : -1;
      if (pos >= 0) found = CandidatesOf(wn, form, info, pos, scratch);
    }
    found = by_tags(form, info, found);
    // "re-elected", "co-operation": WordNet may write the word without its hyphens.
    if (found.empty() && unit.count == 1 && first.core.find('-') != std::string_view::npos) {
      std::string& joined = scratch->joined;
      joined.clear();
      for (char c : form)
        if (c != '_') joined += c;
      FormInfo* whole = &InfoOf(wn, joined, scratch);
      found = by_tags(whole->form, whole, {});
    }
    candidates[u] = found;
  }
}

void UsePhrasalVerbs(AnnotatorScratch* scratch) {
  LineBuffers& line = scratch->line;
  for (size_t u = 0; u < line.units.size(); ++u) {
    if (!line.units[u].phrasal.empty()) line.candidates[u] = line.units[u].phrasal;
    if (line.units[u].particle) line.candidates[u] = {};
  }
}

void WriteUnits(const Annotator& annotator, AnnotatorScratch* scratch, std::string* out) {
  const WordNet& wn = *annotator.wordnet;
  const LineBuffers& line = scratch->line;
  size_t most = annotator.options.mode == SenseMode::kAll ? SIZE_MAX : 1;
  for (size_t u = 0; u < line.units.size(); ++u) {
    const Unit& unit = line.units[u];
    out->append(line.gaps[unit.first]);
    if (line.candidates[u].empty()) {
      for (size_t k = 0; k < unit.count; ++k) {
        if (k) out->append(line.gaps[unit.first + k]);
        out->append(line.tokens[unit.first + k].text);
      }
      continue;
    }
    scratch->annotated += unit.count;
    if (unit.count == 1) {
      const TokenParts& p = line.tokens[unit.first];
      size_t kept = p.body.size() - std::count(p.body.begin(), p.body.end(), '\r');
      WriteAnnotated(wn, p.body, kept, p.text.substr(p.body.size()), line.candidates[u], most, out);
    } else {
      std::string joined;
      for (size_t k = 0; k < unit.count; ++k) {
        if (k) joined += '_';
        joined.append(line.tokens[unit.first + k].body);
      }
      const TokenParts& last = line.tokens[unit.first + unit.count - 1];
      WriteAnnotated(wn, joined, joined.size(), last.text.substr(last.body.size()), line.candidates[u], most, out);
    }
  }
  out->append(line.gaps.back());
}

void AnnotateLine(const Annotator& annotator, std::string_view line, AnnotatorScratch* scratch,
                  std::string* out) {
  scratch->overflow.clear();
  Clear(&scratch->line_arena);
  SplitLine(*annotator.wordnet, line, scratch);
  if (scratch->line.tokens.empty()) {
    out->append(line);
    return;
  }
  if (annotator.tagger) TagTokens(annotator, scratch);
  JoinMultiwords(annotator, scratch);
  FindCandidates(annotator, scratch);
  UsePhrasalVerbs(scratch);
  scratch->tokens += scratch->line.tokens.size();
  if (annotator.options.mode == SenseMode::kConnected)
    ReorderByLinks(*annotator.wordnet, annotator.options.window, &scratch->line.candidates, &scratch->line.links);
  if (annotator.options.mode == SenseMode::kContext) {
    if (!annotator.context) Fail("context mode needs a model (-vectors and -output-rows)");
    ReorderByContext(*annotator.context, annotator.options.window, scratch);
  }
  WriteUnits(annotator, scratch, out);
}

}  // namespace lumora::annotate
