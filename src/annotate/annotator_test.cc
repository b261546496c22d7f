#include "annotate/annotator.h"

#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Annotate;
using annotate_testing::Fixture;

// The defaults repeat those of AnnotateOptions, so a case spells out arguments only up to the last
// one it changes. They are positional: Options(SenseMode::kFirst, true, false) turns off the
// stopword list, not the joining.
AnnotateOptions Options(SenseMode mode = SenseMode::kFirst, bool multiword = true, bool stopwords = true,
                        int window = 5) {
  AnnotateOptions options;
  options.mode = mode;
  options.multiword = multiword;
  options.stopwords = stopwords;
  options.window = window;
  return options;
}

struct Case {
  std::string in, out;
  // A case without options runs in first mode with joining, the stopword list and a window of 5.
  AnnotateOptions options = Options();
};

void Check(const std::vector<Case>& cases, const TaggerModel* tagger = nullptr) {
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed input tells which
  // one failed.
  for (const Case& c : cases) EXPECT_EQ(Annotate(Fixture(), c.in, c.options, tagger), c.out) << c.in;
}

TEST(Annotate, TokensAreLookedUpWithoutCaseAndPunctuation) {
  Check({
      {"the bank", "the bank%&$wn:00000002n"},  // most frequent over all parts of speech
      {"Bank,", "Bank,%&$wn:00000002n"},
      {"(BANK)", "(BANK)%&$wn:00000002n"},
      {"\xE2\x80\x9C" "bank\xE2\x80\x9D", "\xE2\x80\x9C" "bank\xE2\x80\x9D%&$wn:00000002n"},
      {"bank's", "bank's%&$wn:00000002n"},  // a possessive
      {"bank\xE2\x80\x99s", "bank\xE2\x80\x99s%&$wn:00000002n"},  // with the typographic apostrophe
      {"well-known", "well-known%&$wn:00000203a"},
      {"dogs mice ran", "dogs%&$wn:00000007n mice%&$wn:00000008n ran%&$wn:00000105v"},
      {"steep", "steep%&$wn:00000202a"},  // a satellite: tag count over sense number
      {"...", "..."},
      {"bankx xbank", "bankx xbank"},
  });
}

TEST(Annotate, EverythingButTheAnnotationsIsKept) {
  // An annotation goes before a trailing carriage return, not after it. The last string is built
  // with its length, 8, because it holds a zero byte that would otherwise end it; its first token
  // is those odd bytes and bank together, which is not the word bank.
  Check({
      {"", ""},
      {"  \t ", "  \t "},
      {"\tbank  \t dog\r", "\tbank%&$wn:00000002n  \t dog%&$wn:00000007n\r"},
      {"ba\rnk", "ba\rnk%&$wn:00000002n"},  // lumora skips the return, and so does the look-up
      {"bank%&$wn:99999999n dog", "bank%&$wn:99999999n dog%&$wn:00000007n"},
      {"%&$wn:00000001n", "%&$wn:00000001n"},
      {"</s>", "</s>"},
      {std::string("\xff\0bank \x80", 8), std::string("\xff\0bank \x80", 8)},
  });
}

TEST(Annotate, ClosedClassWordsAreLeftAlone) {
  // The article stays bare only through the stopword list: with the list off, the same letter gets
  // a synset of its own.
  Check({
      {"a dog", "a dog%&$wn:00000007n"},
      {"A dog", "A%&$wn:00000009n dog%&$wn:00000007n", Options(SenseMode::kFirst, true, false)},
  });
}

TEST(Annotate, RunsListedAsOneLemmaAreJoined) {
  Check({
      {"in New York.", "in New_York.%&$wn:00000006n"},
      {"New York", "New York", Options(SenseMode::kFirst, false)},
      {"New, York", "New, York"},
      {"New (York", "New (York"},
      {"looked up", "looked_up%&$wn:00000102v"},
      {"looked up", "looked%&$wn:00000103v up%&$wn:00000305r", Options(SenseMode::kFirst, false)},
      {"a Depository financial institution", "a Depository_financial_institution%&$wn:00000002n"},
      // Only a single blank becomes the '_': wider gaps keep their bytes,
      // and the words stay apart.
      {"a Depository  financial\tinstitution", "a Depository  financial\tinstitution%&$wn:00000004n"},
      {"in New  York", "in New  York"},
      {"in New\tYork", "in New\tYork"},
      {"Depository financial\tinstitution", "Depository financial\tinstitution%&$wn:00000004n"},
      {"New York\r", "New_York%&$wn:00000006n\r"},
      {"New\r York", "New\r York"},
      {"New York%&$wn:00000006n", "New York%&$wn:00000006n"},
  });
}

TEST(Annotate, ModesOrderAndCount) {
  // All mode shows the whole ranking of bank: 2, 101, 1. The connected cases write one id per
  // word, so a changed order shows as a different id. In the three-word line river stands two
  // tokens from bank, out of reach for window 1 and within it for window 2.
  Check({
      {"bank", "bank%&$wn:00000002n"},
      {"bank", "bank%&$wn:00000002n%&$wn:00000101v%&$wn:00000001n", Options(SenseMode::kAll)},
      // A link to the river outweighs the small lead of the financial bank...
      {"river bank", "river%&$wn:00000005n bank%&$wn:00000001n", Options(SenseMode::kConnected)},
      {"bank river", "bank%&$wn:00000001n river%&$wn:00000005n", Options(SenseMode::kConnected)},
      // ...but not beyond the window...
      {"river dog bank", "river%&$wn:00000005n dog%&$wn:00000007n bank%&$wn:00000002n",
       Options(SenseMode::kConnected, true, true, 1)},
      {"river dog bank", "river%&$wn:00000005n dog%&$wn:00000007n bank%&$wn:00000001n",
       Options(SenseMode::kConnected, true, true, 2)},
      // ...and not the strong lead of the animal (9 tagged uses against none).
      {"river dog", "river%&$wn:00000005n dog%&$wn:00000007n", Options(SenseMode::kConnected)},
  });
}

// The writer puts back every separator and token as split: together they
// are the line, byte for byte.
TEST(AnnotateStages, SplitTokensAndGapsAreTheLine) {
  const std::string lines[] = {"", " ", "\t\t", "bank", " bank ", "a  b\tc \t d", "x\r\n\ry",
                               std::string("\0 \0", 3), "(bank), \xE2\x80\x9C" "dog\xE2\x80\x9D\t\t"};
  for (const std::string& line : lines) {
    AnnotatorScratch scratch;
    SplitLine(Fixture(), line, &scratch);
    const LineBuffers& split = scratch.line;
    // There is one gap before each token and one after the last, so an empty line still has one
    // gap. The check must stop the test on failure, as the loop below indexes gaps by token.
    ASSERT_EQ(split.gaps.size(), split.tokens.size() + 1) << line;
    std::string joined;
    for (size_t t = 0; t < split.tokens.size(); ++t) {
      EXPECT_FALSE(split.tokens[t].text.empty());
      joined.append(split.gaps[t]).append(split.tokens[t].text);
    }
    joined.append(split.gaps.back());
    EXPECT_EQ(joined, line);
  }
}

TEST(AnnotateStages, RunsAreJoinedOnlyOverOneBlank) {
  struct Case {
    const char* line;
    std::vector<size_t> counts;  // tokens per unit
  } cases[] = {
      {"in New York today", {1, 2, 1}},
      {"New  York", {1, 1}},
      {"New\tYork", {1, 1}},
      {"New York\tcity", {2, 1}},
      {"Depository financial institution", {3}},
      {"Depository financial  institution", {1, 1, 1}},
  };
  // No tagger is set: the runs are found from the words and the gaps alone.
  Annotator annotator{&Fixture(), nullptr, Options()};
  for (const Case& c : cases) {
    AnnotatorScratch scratch;
    SplitLine(Fixture(), c.line, &scratch);
    JoinMultiwords(annotator, &scratch);
    std::vector<size_t> counts;
    for (const Unit& unit : scratch.line.units) counts.push_back(unit.count);
    EXPECT_EQ(counts, c.counts) << c.line;
  }
}

// A line through the stages with the tags given instead of the tagger's;
// forms: the words' table, when not the scratch's own.
// Annotates a line whose tokens carry the given tags ("tag" or
// "tag/second", kTagNames), as the tagger would set them.
std::string AnnotateTagged(const std::string& line, const std::vector<std::string>& tags,
                           AnnotateOptions options = Options(SenseMode::kFirst, false),
                           FormTable* forms = nullptr) {
  auto tag_of = [](std::string_view name) {
    for (int t = 0; t < kTagCount; ++t)
      if (name == kTagNames[t]) return t;
    ADD_FAILURE() << "no tag " << name;
    return int(kTagOther);
  };
  // Any model will do: the stages below read only the tags set here.
  Annotator annotator{&Fixture(), &annotate_testing::SmallModel(), options};
  AnnotatorScratch scratch;
  scratch.forms = forms;
  SplitLine(Fixture(), line, &scratch);
  std::vector<TokenParts>& tokens = scratch.line.tokens;
  EXPECT_EQ(tokens.size(), tags.size()) << line;
  std::vector<float> scores(tokens.size() * kTagCount, 0.0f);
  for (size_t t = 0; t < tokens.size() && t < tags.size(); ++t) {
    size_t slash = tags[t].find('/');
    tokens[t].tag = tag_of(tags[t].substr(0, slash));
    float* own = scores.data() + t * kTagCount;
    own[kTagOther] = 1;
    if (slash != std::string::npos) own[tag_of(tags[t].substr(slash + 1))] = 2;
    own[tokens[t].tag] = 3;
    tokens[t].tag_scores = own;
  }
  JoinMultiwords(annotator, &scratch);
  FindCandidates(annotator, &scratch);
  UsePhrasalVerbs(&scratch);
  std::string out;
  WriteUnits(annotator, &scratch, &out);
  return out;
}

// look is 103v, look_up 102v (never tagged), look_into 109v (tagged), run
// 105v, up 305r.
TEST(AnnotateStages, AVerbTakesTheSensesOfItsParticle) {
  const std::string V = "verb", N = "noun", R = "adv", P = "adp", D = "det", O = "pron", C = "conj",
                    T = kTagNames[kTagParticle];
  struct Case {
    std::string line;
    std::vector<std::string> tags;
    std::string out;
    AnnotateOptions options = Options();
  } cases[] = {
      // The particle up to three words on: the verb takes the phrasal
      // lemma's senses, the particle is written as it is.
      {"look it up", {V, O, R}, "look%&$wn:00000102v it up"},
      {"looked the bank dog up.", {V, D, N, N, R},
       "looked%&$wn:00000102v the bank%&$wn:00000002n dog%&$wn:00000007n up."},
      {"look the river bank dog up", {V, D, N, N, N, R},
       "look%&$wn:00000103v the river%&$wn:00000005n bank%&$wn:00000002n dog%&$wn:00000007n up%&$wn:00000305r"},
      {"look it up", {V, O, R}, "look%&$wn:00000102v it up", Options(SenseMode::kAll)},
      // Every byte of the line is kept.
      {" Looked  IT\tUp!\r", {V, O, R}, " Looked%&$wn:00000102v  IT\tUp!\r"},
      // Not across punctuation, another verb, a conjunction or a preposition.
      {"look it, up", {V, O, R}, "look%&$wn:00000103v it, up%&$wn:00000305r"},
      {"look, it up", {V, O, R}, "look,%&$wn:00000103v it up%&$wn:00000305r"},
      {"look (it) up", {V, O, R}, "look%&$wn:00000103v (it) up%&$wn:00000305r"},
      {"look run up", {V, V, R}, "look%&$wn:00000103v run%&$wn:00000105v up%&$wn:00000305r"},
      {"look and up", {V, C, R}, "look%&$wn:00000103v and up%&$wn:00000305r"},
      {"look in up", {V, P, R}, "look%&$wn:00000103v in up%&$wn:00000305r"},
      // Not from a word that is no verb, nor to one that is no adverb.
      {"look it up", {N, O, R}, "look%&$wn:00000013n it up%&$wn:00000305r"},
      {"look it up", {V, O, T}, "look%&$wn:00000103v it up%&$wn:00000305r"},
      {"look it up", {V, O, P}, "look%&$wn:00000103v it up%&$wn:00000305r"},
      // A preposition right after the verb, when the tagged texts have seen
      // the lemma.
      {"look into the bank", {V, P, D, N}, "look%&$wn:00000109v into the bank%&$wn:00000002n"},
      {"look  up", {V, P}, "look%&$wn:00000103v  up%&$wn:00000305r"},
      {"look  up", {V, R}, "look%&$wn:00000102v  up"},
      {"look quickly into the bank", {V, R, P, D, N},
       "look%&$wn:00000103v quickly%&$wn:00000301r into the bank%&$wn:00000002n"},
      // A contiguous run is still joined.
      {"looked up", {V, R}, "looked_up%&$wn:00000102v"},
      // -mwe 0 is unaffected, as is a line without a tagger (below).
      {"look it up", {V, O, R}, "look%&$wn:00000103v it up%&$wn:00000305r", Options(SenseMode::kFirst, false)},
      {"look into the bank", {V, P, D, N}, "look%&$wn:00000103v into the bank%&$wn:00000002n",
       Options(SenseMode::kFirst, false)},
  };
  FormTable no_room(0);  // every word in the line's overflow store
  for (const Case& c : cases) {
    EXPECT_EQ(AnnotateTagged(c.line, c.tags, c.options), c.out) << c.line;
    EXPECT_EQ(AnnotateTagged(c.line, c.tags, c.options, &no_room), c.out) << c.line << ", no room";
  }
  EXPECT_EQ(Annotate(Fixture(), "look it up"), Annotate(Fixture(), "look it up", Options(SenseMode::kFirst, false)));
}

// A unit's order in connected mode depends on the units within the window
// alone: the same tokens with only those around them give the same order.
TEST(AnnotateStages, ConnectedOrderSeesOnlyTheWindow) {
  const char* words[] = {"bank", "river", "dog", "steep", "run", "fast", "mice", "looked", "bank", "dog"};
  std::vector<std::string> tokens;
  // The i / 3 term shifts the pattern, so the sequence repeats only after 30 tokens instead of 10
  // and words meet varied neighbors.
  for (int i = 0; i < 80; ++i) tokens.push_back(words[(i * 7 + i / 3) % 10]);
  auto line_of = [&](size_t first, size_t last) {
    std::string line;
    for (size_t i = first; i < last; ++i) line += (i > first ? " " : "") + tokens[i];
    return line;
  };
  // Cutting at single blanks gives back one part per token, because line_of puts exactly one blank
  // between tokens and annotations contain none.
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0, blank;
    while ((blank = text.find(' ', at)) != std::string::npos) parts.push_back(text.substr(at, blank - at)), at = blank + 1;
    parts.push_back(text.substr(at));
    return parts;
  };
  for (int window : {0, 1, 3}) {
    // Joining is off so that parts and tokens keep the same numbering, and so that cutting a line
    // short cannot break up a multi-word lemma.
    AnnotateOptions options = Options(SenseMode::kAll, false, true, window);
    std::vector<std::string> whole = split(Annotate(Fixture(), line_of(0, tokens.size()), options));
    ASSERT_EQ(whole.size(), tokens.size());
    for (size_t u = 0; u < tokens.size(); ++u) {
      // The range is half open and clamped to the line; the test on u keeps the unsigned
      // subtraction from wrapping. With window 3, token 5 gets tokens 2 to 8 and is near[3], while
      // token 1 gets 0 to 4 and is near[1].
      size_t first = u >= size_t(window) ? u - window : 0, last = std::min(tokens.size(), u + window + 1);
      std::vector<std::string> near = split(Annotate(Fixture(), line_of(first, last), options));
      EXPECT_EQ(near[u - first], whole[u]) << "window " << window << ", token " << u;
    }
  }
}

// A line, its tokens' tags (as AnnotateTagged takes them) and its annotation.
struct TaggedCase {
  std::string line;
  std::vector<std::string> tags;
  std::string out;
};

TEST(AnnotateRules, ParticiplesListedAsAdjectivesReadAsOne) {
  TaggedCase cases[] = {
      // before a noun, after a determiner, an adjective, a preposition, a possessive, or first
      {"the used car", {"det", "verb", "noun"}, "the used%&$wn:00000205a car%&$wn:00000015n"},
      {"used car", {"verb", "noun"}, "used%&$wn:00000205a car%&$wn:00000015n"},
      {"with used car", {"adp", "verb", "noun"}, "with used%&$wn:00000205a car%&$wn:00000015n"},
      {"his used car", {"pron", "verb", "noun"}, "his used%&$wn:00000205a car%&$wn:00000015n"},
      // before an adjective and a noun, or "and"/"or" and an adjective
      {"the used fast car", {"det", "verb", "adj", "noun"},
       "the used%&$wn:00000205a fast%&$wn:00000204a car%&$wn:00000015n"},
      {"the used and fast car", {"det", "verb", "conj", "adj", "noun"},
       "the used%&$wn:00000205a and fast%&$wn:00000204a car%&$wn:00000015n"},
      {"the used fast", {"det", "verb", "adj"}, "the used%&$wn:00000106v fast%&$wn:00000204a"},
      {"dog used fast car", {"noun", "verb", "adj", "noun"},
       "dog%&$wn:00000007n used%&$wn:00000106v fast%&$wn:00000204a car%&$wn:00000015n"},
      // after a subject, an auxiliary, a clause boundary: the verb
      {"dog used car", {"noun", "verb", "noun"}, "dog%&$wn:00000007n used%&$wn:00000106v car%&$wn:00000015n"},
      {"have used car", {"verb", "verb", "noun"}, "have%&$wn:00000108v used%&$wn:00000106v car%&$wn:00000015n"},
      {"bank, used car", {"noun", "verb", "noun"}, "bank,%&$wn:00000002n used%&$wn:00000106v car%&$wn:00000015n"},
      // not before a noun: after a degree adverb, or a linking verb with no object
      {"very used", {"adv", "verb"}, "very used%&$wn:00000205a"},
      {"looked used", {"verb", "verb"}, "looked%&$wn:00000103v used%&$wn:00000205a"},
      {"looked used by", {"verb", "verb", "adp"}, "looked%&$wn:00000103v used%&$wn:00000106v by"},
      {"was used", {"verb", "verb"}, "was%&$wn:00000104v used%&$wn:00000106v"},  // passive as likely
      {"car used", {"noun", "verb"}, "car%&$wn:00000015n used%&$wn:00000106v"},
  };
  for (const TaggedCase& c : cases) EXPECT_EQ(AnnotateTagged(c.line, c.tags), c.out) << c.line;
}

TEST(AnnotateRules, WordsThatHadNoCandidate) {
  TaggedCase cases[] = {
      // the tagger's second choice before all parts of speech (fast: adverb
      // by tag count)
      {"fast", {"noun/adj"}, "fast%&$wn:00000204a"},
      {"fast", {"noun/det"}, "fast%&$wn:00000302r"},
      // a preposition's adverb, when tagged so
      {"behind", {"adv"}, "behind%&$wn:00000303r"},
      {"behind", {"adp"}, "behind"},
      // contractions as tokenised text writes them
      {"was n't", {"verb", "adv"}, "was%&$wn:00000104v n't%&$wn:00000304r"},
      {"it 's", {"pron", "verb"}, "it 's%&$wn:00000104v"},
      {"it 's been", {"pron", "verb", "verb"}, "it 's%&$wn:00000108v been"},
      {"they \xE2\x80\x99re", {"pron", "verb"}, "they \xE2\x80\x99re%&$wn:00000104v"},
      {"dog 's", {"noun", "prt"}, "dog%&$wn:00000007n 's"},  // a possessive
      {"I 'd", {"pron", "modal"}, "I 'd"},
      // abbreviations keep their period; a sentence's period does not join
      {"Dr. Dog", {"noun", "noun"}, "Dr.%&$wn:00000018n Dog%&$wn:00000007n"},
      {"the U.S.,", {"det", "noun"}, "the U.S.,%&$wn:00000019n"},
      {"a dog.", {"det", "noun"}, "a dog.%&$wn:00000007n"},
      // WordNet's spelling without the hyphens
      {"re-elect", {"verb"}, "re-elect%&$wn:00000107v"},
      {"well-known", {"adj"}, "well-known%&$wn:00000203a"},
  };
  for (const TaggedCase& c : cases) EXPECT_EQ(AnnotateTagged(c.line, c.tags), c.out) << c.line;
}

TEST(AnnotateRules, ThePartOfSpeechTheContextCallsFor) {
  TaggedCase cases[] = {
      // a determiner before a noun: its adjective; before an adjective it
      // qualifies it, and the adverb's count wins over all parts of speech
      {"more car", {"det", "noun"}, "more%&$wn:00000206a car%&$wn:00000015n"},
      {"more used car", {"det", "adj", "noun"}, "more%&$wn:00000306r used%&$wn:00000205a car%&$wn:00000015n"},
      {"more, car", {"det", "noun"}, "more,%&$wn:00000306r car%&$wn:00000015n"},
      // an adverb between a determiner, an adjective, a number or a
      // possessive and a noun
      {"the fast car", {"det", "adv", "noun"}, "the fast%&$wn:00000204a car%&$wn:00000015n"},
      {"his fast car", {"pron", "adv", "noun"}, "his fast%&$wn:00000204a car%&$wn:00000015n"},
      {"fast car", {"adv", "noun"}, "fast%&$wn:00000302r car%&$wn:00000015n"},
      {"ran fast car", {"verb", "adv", "noun"}, "ran%&$wn:00000105v fast%&$wn:00000302r car%&$wn:00000015n"},
      {"the fast", {"det", "adv"}, "the fast%&$wn:00000302r"},
      // a noun before a noun, second an adjective, that the counts do not
      // favour as a noun (liquid: none either way; stone: 2 as a noun)
      {"liquid car", {"noun/adj", "noun"}, "liquid%&$wn:00000207a car%&$wn:00000015n"},
      {"stone car", {"noun/adj", "noun"}, "stone%&$wn:00000021n car%&$wn:00000015n"},
      {"liquid car", {"noun", "noun"}, "liquid%&$wn:00000020n car%&$wn:00000015n"},
      {"liquid", {"noun/adj"}, "liquid%&$wn:00000020n"},
      {"liquid's car", {"noun/adj", "noun"}, "liquid's%&$wn:00000020n car%&$wn:00000015n"},
      // a verb after an article or a possessive pronoun, second a noun;
      // "her" may be an object, "'s" a contraction
      {"the look", {"det", "verb/noun"}, "the look%&$wn:00000013n"},
      {"his look", {"pron", "verb/noun"}, "his look%&$wn:00000013n"},
      {"her look", {"pron", "verb/noun"}, "her look%&$wn:00000103v"},
      {"let's look", {"verb", "verb/noun"}, "let's look%&$wn:00000103v"},
      {"the look", {"det", "verb"}, "the look%&$wn:00000103v"},
      {"the, look", {"det", "verb/noun"}, "the, look%&$wn:00000103v"},
      // a line's first word, a noun with a verb second, before its object
      {"bank the car", {"noun/verb", "det", "noun"}, "bank%&$wn:00000101v the car%&$wn:00000015n"},
      {"bank it", {"noun/verb", "pron"}, "bank%&$wn:00000101v it"},
      {"bank car", {"noun/verb", "noun"}, "bank%&$wn:00000002n car%&$wn:00000015n"},
      {"dog bank the car", {"noun", "noun/verb", "det", "noun"},
       "dog%&$wn:00000007n bank%&$wn:00000002n the car%&$wn:00000015n"},
  };
  for (const TaggedCase& c : cases) EXPECT_EQ(AnnotateTagged(c.line, c.tags), c.out) << c.line;
}

TEST(AnnotateRules, APluralLemmaWeighsAgainstItsSingular) {
  // feelings: 3 tagged uses, four times over; feeling: 9 for both numbers
  EXPECT_EQ(AnnotateTagged("feelings", {"noun"}, Options(SenseMode::kAll)),
            "feelings%&$wn:00000017n%&$wn:00000016n");
  EXPECT_EQ(AnnotateTagged("feeling", {"noun"}, Options(SenseMode::kAll)), "feeling%&$wn:00000016n");
  // untagged, the counts stand as they are
  EXPECT_EQ(Annotate(Fixture(), "feelings", Options(SenseMode::kAll)), "feelings%&$wn:00000016n%&$wn:00000017n");
}

TEST(Annotate, AnnotationsStopAtTheTokenLimit) {
  // lumora keeps 398 bytes of a token; each annotation takes 15.
  auto token = [](size_t bytes) { return std::string(bytes - 4, '(') + "bank"; };
  // Annotations are added while the token still fits: 368 + 2 * 15 = 398 leaves no room for the
  // third candidate, 383 + 15 = 398 takes one, and 384 + 15 = 399 takes none. A trailing return
  // does not count, so 383 bytes plus a return still get one.
  Check({
      {token(368), token(368) + "%&$wn:00000002n%&$wn:00000101v", Options(SenseMode::kAll)},
      {token(383), token(383) + "%&$wn:00000002n", Options(SenseMode::kAll)},
      {token(384), token(384), Options(SenseMode::kAll)},
      {token(383) + "\r", token(383) + "%&$wn:00000002n\r", Options(SenseMode::kAll)},
      {token(399), token(399)},
      {token(2000), token(2000)},
  });
}

}  // namespace

namespace {

TEST(Annotate, WordsBeyondTheCacheAreAnnotatedAlike) {
  // With no room in the cache every word of a line lives in the line's
  // overflow store; the references taken across the line must hold.
  const char* lines[] = {"river bank New York dogs", "the bank%&$wn:00000001n looked up a river dog bank",
                         "Depository financial institution, steep bank's well-known mice"};
  for (SenseMode mode : {SenseMode::kFirst, SenseMode::kAll, SenseMode::kConnected}) {
    Annotator annotator{&Fixture(), nullptr, Options(mode)};
    AnnotatorScratch roomy, full;
    // Capacity 0 makes the table refuse each word, while roomy, given no table, makes its own on
    // first use.
    FormTable no_room(0);
    full.forms = &no_room;
    // On the second pass roomy finds its words already in the table, whereas full has to build
    // them anew for each line; both must give the same text.
    for (int pass = 0; pass < 2; ++pass)
      for (const char* line : lines) {
        std::string expected, got;
        AnnotateLine(annotator, line, &roomy, &expected);
        AnnotateLine(annotator, line, &full, &got);
        EXPECT_EQ(got, expected) << line;
        EXPECT_EQ(got, Annotate(Fixture(), line, Options(mode))) << line;
      }
    // Shows that the lines above really went through the overflow store.
    EXPECT_EQ(no_room.words.size(), 0u);
  }
  // Nor do words longer than lumora's tokens take a place.
  Annotator annotator{&Fixture(), nullptr, Options()};
  AnnotatorScratch scratch;
  std::string out;
  AnnotateLine(annotator, "bank " + std::string(5000, 'x') + " dog", &scratch, &out);
  EXPECT_EQ(out, "bank%&$wn:00000002n " + std::string(5000, 'x') + " dog%&$wn:00000007n");
  std::string long_word(5000, 'x');
  // The scratch has a table to search only because AnnotateLine ran first. Find takes the hash
  // along with the text, so both must come from the same word.
  EXPECT_EQ(scratch.forms->words.Find(long_word, HashText(long_word)), nullptr);
  // The short word from the same line is present, so the null above is not just the result of an
  // empty table.
  EXPECT_NE(scratch.forms->words.Find("bank", HashText("bank")), nullptr);
}

}  // namespace

}  // namespace lumora::annotate
