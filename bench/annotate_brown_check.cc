// lumora-annotate's part of speech and lemma choice against the fine tags of
// the Brown corpus, on the files the tagger is not trained on (every tenth,
// as lumora-annotate-train-tagger splits them). Each sentence is annotated
// as one line (-mode first -mwe 0) and each token's first annotation is
// compared with its Brown tag:
//   - participles that WordNet lists as adjectives: the share annotated as
//     adjectives when Brown tags them jj, and kept as verbs when Brown tags
//     them vbn, vbd or vbg;
//   - comparatives and superlatives (jjr, jjt; rbr, rbt): the share annotated
//     with a sense of a base form rather than of the word as written;
//   - plural nouns (nns) that WordNet lists as they are: the share annotated
//     with a sense of the plural lemma;
//   - content words (Brown noun, verb, adjective, adverb; no proper nouns)
//     that WordNet knows in that part of speech: the share whose first
//     annotation has that part of speech, and those left without one, with
//     the most frequent of them.
//
//   annotate_brown_check BROWN_DIR WORDNET_DIR TAGGER_FILE

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/brown.h"
#include "annotate/morphy.h"
#include "annotate/tagger.h"
#include "annotate/wordnet.h"
#include "base/error.h"
#include "vocab/tokens.h"

using namespace lumora::annotate;

namespace {

struct Token {
  std::string word, tag;  // tag: Brown's, without -tl, -hl, -nc
};

std::vector<std::vector<Token>> ReadSentences(const std::string& path) {
  std::vector<BrownSentence> read;
  std::string error;
  if (!ReadBrownTags(path, &read, &error)) throw lumora::Error(error);
  std::vector<std::vector<Token>> sentences;
  for (const BrownSentence& s : read) {
    std::vector<Token>& sentence = sentences.emplace_back();
    for (size_t k = 0; k < s.words.size(); ++k) {
      std::string tag = s.tags[k];
      size_t dash = tag.find('-', 1);
      if (dash != std::string::npos) tag.resize(dash);
      sentence.push_back({s.words[k], tag});
    }
  }
  return sentences;
}

// The part of speech of a synset id's last letter, -1 for none.
int PosOfId(std::string_view annotated) {
  size_t at = annotated.find(lumora::kAnnotationSeparator);
  if (at == std::string_view::npos) return -1;
  char letter = annotated[at + lumora::kAnnotationSeparatorLength + lumora::kSynsetIdLength - 1];
  return letter == 'n' ? kNoun : letter == 'v' ? kVerb : letter == 'a' || letter == 's' ? kAdj : kAdv;
}

// The index of the first annotation's synset, or -1.
long FirstSynset(const WordNet& wn, std::string_view annotated, int pos, std::string_view form) {
  size_t at = annotated.find(lumora::kAnnotationSeparator);
  if (at == std::string_view::npos) return -1;
  std::string_view id = annotated.substr(at + lumora::kAnnotationSeparatorLength, lumora::kSynsetIdLength);
  std::vector<std::string> bases;
  BaseForms(wn, form, Pos(pos), &bases);
  for (const std::string& b : bases) {
    const Lemma* lemma = FindLemma(wn, b);
    for (uint32_t s = lemma->pos_begin[pos]; s < lemma->pos_begin[pos + 1]; ++s)
      if (std::string_view(wn.synsets[wn.senses[s].synset].id, lumora::kSynsetIdLength) == id)
        return wn.senses[s].synset;
  }
  return -1;
}

bool IsSenseOf(const WordNet& wn, long synset, std::string_view lemma_form, int pos) {
  const Lemma* lemma = FindLemma(wn, lemma_form);
  if (!lemma || synset < 0) return false;
  for (uint32_t s = lemma->pos_begin[pos]; s < lemma->pos_begin[pos + 1]; ++s)
    if (wn.senses[s].synset == uint32_t(synset)) return true;
  return false;
}

bool IsParticiple(const WordNet& wn, const std::string& form) {
  if (!HasSenses(wn, form, kAdj)) return false;
  std::vector<std::string> bases;
  BaseForms(wn, form, kVerb, &bases);
  return std::any_of(bases.begin(), bases.end(), [&](const std::string& b) { return b != form; });
}

struct Share {
  size_t hit = 0, total = 0;
  void Add(bool h) { hit += h, ++total; }
  double Percent() const { return total ? 100.0 * hit / total : 0; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s BROWN_DIR WORDNET_DIR TAGGER_FILE\n", argv[0]);
    return 1;
  }
  WordNet wn;
  TaggerModel tagger;
  std::vector<std::string> files;
  std::string error;
  try {
    if (!ListBrownFiles(argv[1], &files, &error)) throw lumora::Error(error);
    LoadWordNet(argv[2], &wn);
    LoadTagger(argv[3], &tagger);
  } catch (const lumora::Error& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  Annotator annotator{&wn, &tagger, {}};
  annotator.options.multiword = false;
  AnnotatorScratch scratch;
  Share adjective_participle, verb_participle, comparative, plural, content[kPosCount];
  size_t none[kPosCount] = {};
  std::map<std::string, size_t> missed, made_adjective, kept_verb;
  std::string line, out;
  for (size_t f = 9; f < files.size(); f += 10) {
    for (const std::vector<Token>& sentence : ReadSentences(files[f])) {
      line.clear();
      for (const Token& t : sentence) line += (line.empty() ? "" : " ") + t.word;
      out.clear();
      AnnotateLine(annotator, line, &scratch, &out);
      std::vector<std::string_view> annotated;
      for (size_t at = 0; at <= out.size();) {
        size_t end = std::min(out.find(' ', at), out.size());
        annotated.push_back(std::string_view(out).substr(at, end - at));
        at = end + 1;
      }
      if (annotated.size() != sentence.size()) continue;  // a token with a blank inside
      for (size_t i = 0; i < sentence.size(); ++i) {
        const std::string& tag = sentence[i].tag;
        std::string form = LookupForm(sentence[i].word);
        if (form.empty()) continue;
        int got = PosOfId(annotated[i]);
        int coarse = TagOfBrown(tag);
        int brown_pos = tag.starts_with("np") ? -1 : WordNetPosOfTag(coarse);
        if (brown_pos >= 0) {
          std::vector<std::string> bases;
          BaseForms(wn, form, Pos(brown_pos), &bases);
          if (!bases.empty()) {
            content[brown_pos].Add(got == brown_pos);
            if (got < 0) ++none[brown_pos], ++missed[form + "/" + tag];
          }
        }
        if (IsParticiple(wn, form)) {
          std::string context = (i > 0 ? sentence[i - 1].word + "/" + sentence[i - 1].tag + " " : "") + form + "/" +
                                tag + (i + 1 < sentence.size() ? " " + sentence[i + 1].word + "/" + sentence[i + 1].tag : "");
          if (tag == "jj") {
            adjective_participle.Add(got == kAdj);
            if (got != kAdj) ++kept_verb[context];
          }
          if (tag == "vbn" || tag == "vbd" || tag == "vbg") {
            verb_participle.Add(got == kVerb);
            if (got == kAdj) ++made_adjective[context];
          }
        }
        bool adj_degree = tag == "jjr" || tag == "jjt", adv_degree = tag == "rbr" || tag == "rbt";
        if (adj_degree || adv_degree) {
          int pos = adj_degree ? kAdj : kAdv;
          long synset = got == pos ? FirstSynset(wn, annotated[i], pos, form) : -1;
          std::vector<std::string> bases;
          InflectionBases(wn, form, Pos(pos), &bases);
          if (pos == kAdv) InflectionBases(wn, form, kAdj, &bases);
          bool to_base = false, has_base = false;
          for (const std::string& b : bases)
            if (b != form && HasSenses(wn, b, Pos(pos))) has_base = true, to_base |= IsSenseOf(wn, synset, b, pos);
          if (has_base) comparative.Add(to_base && !IsSenseOf(wn, synset, form, pos));
        }
        if (tag == "nns" && HasSenses(wn, form, kNoun)) {
          long synset = got == kNoun ? FirstSynset(wn, annotated[i], kNoun, form) : -1;
          plural.Add(IsSenseOf(wn, synset, form, kNoun));
        }
      }
    }
  }
  printf("| Brown check (held-out files) | share | tokens |\n|---|---|---|\n");
  printf("| participle listed as adjective, Brown jj: annotated adjective | %.1f%% | %zu |\n",
         adjective_participle.Percent(), adjective_participle.total);
  printf("| participle listed as adjective, Brown vbn/vbd/vbg: kept verb | %.1f%% | %zu |\n",
         verb_participle.Percent(), verb_participle.total);
  printf("| jjr/jjt/rbr/rbt with a base: a sense of the base | %.1f%% | %zu |\n", comparative.Percent(),
         comparative.total);
  printf("| nns listed as a lemma: a sense of the plural lemma | %.1f%% | %zu |\n", plural.Percent(), plural.total);
  const char* names[] = {"noun", "verb", "adjective", "adverb"};
  size_t all_hit = 0, all_total = 0, all_none = 0;
  for (int p = 0; p < kPosCount; ++p) {
    printf("| Brown %s known to WordNet: same part of speech (none: %zu) | %.1f%% | %zu |\n", names[p], none[p],
           content[p].Percent(), content[p].total);
    all_hit += content[p].hit, all_total += content[p].total, all_none += none[p];
  }
  printf("| all content words: same part of speech (none: %zu) | %.2f%% | %zu |\n", all_none,
         100.0 * all_hit / all_total, all_total);
  auto print_top = [](const char* title, const std::map<std::string, size_t>& counts, size_t most) {
    std::vector<std::pair<size_t, std::string>> top;
    for (const auto& [form, count] : counts) top.push_back({count, form});
    std::sort(top.rbegin(), top.rend());
    printf("\n%s:", title);
    for (size_t i = 0; i < top.size() && i < most; ++i) printf(" %s:%zu", top[i].second.c_str(), top[i].first);
    printf("\n");
  };
  print_top("content words without annotation", missed, 40);
  print_top("participles Brown tags jj left verbs (with the words beside them)", kept_verb, 30);
  print_top("participles Brown tags vbn/vbd/vbg made adjectives", made_adjective, 60);
  return 0;
}
