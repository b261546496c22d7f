// How often lumora-annotate picks the synset that a WordNet example sentence
// illustrates: every quoted example in the glosses of data.noun, data.verb,
// data.adj and data.adv is annotated, the first token that is a form of one
// of the synset's lemmas is found, and its first annotation is compared with
// the synset. A lemma found without annotation counts as wrong; an example
// in which no form of a lemma is found is not counted. Reported per mode and
// part of speech, with the tagger and without it (all parts of speech).
// The examples are a yardstick only: nothing is tuned on them.
//
//   annotate_quality_bench WORDNET_DIR TAGGER_FILE

#include <cstdio>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/morphy.h"
#include "annotate/tagger.h"
#include "annotate/wordnet.h"
#include "base/error.h"
#include "wordnet/format.h"

using namespace lumora::annotate;

namespace {

struct Example {
  std::string sentence;
  std::string id;                   // the synset's id
  Pos pos;
  std::vector<std::string> lemmas;  // lower case, underscores
};

std::vector<Example> ReadExamples(const std::string& dir) {
  std::vector<Example> examples;
  lumora::wordnet::DataLine parsed;
  std::string contents;
  for (int pos = 0; pos < kPosCount; ++pos) {
    lumora::wordnet::ReadWholeFile(dir + "/data." + kPosFileName[pos], &contents);
    lumora::wordnet::ForEachLine(contents, [&](std::string_view line, size_t) {
      if (!lumora::wordnet::ParseDataLine(line, &parsed)) return true;
      std::string id(lumora::kSynsetIdLength, '\0');
      lumora::wordnet::WriteSynsetId(parsed.offset, Pos(pos), id.data());
      std::vector<std::string> lemmas;
      for (std::string_view w : parsed.words) {
        std::string lemma(w);
        for (char& c : lemma) c = (c >= 'A' && c <= 'Z') ? c + 32 : c == '-' ? '_' : c;
        lemmas.push_back(lemma);
      }
      // Quoted examples: "...".
      std::string_view gloss = parsed.gloss;
      size_t open = 0;
      while ((open = gloss.find('"', open)) != std::string_view::npos) {
        size_t close = gloss.find('"', open + 1);
        if (close == std::string_view::npos) break;
        examples.push_back({std::string(gloss.substr(open + 1, close - open - 1)), id, Pos(pos), lemmas});
        open = close + 1;
      }
      return true;
    });
  }
  return examples;
}

bool IsFormOf(const WordNet& wn, const std::string& form, const Example& e) {
  std::vector<std::string> bases;
  BaseForms(wn, form, e.pos, &bases);
  bases.push_back(form);
  for (const std::string& b : bases)
    for (const std::string& l : e.lemmas)
      if (b == l) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WORDNET_DIR TAGGER_FILE\n", argv[0]);
    return 1;
  }
  WordNet wn;
  TaggerModel tagger;
  try {
    LoadWordNet(argv[1], &wn);
  } catch (const lumora::Error& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  try {
    LoadTagger(argv[2], &tagger);
  } catch (const lumora::Error& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::vector<Example> examples = ReadExamples(argv[1]);
  const char* mode_names[] = {"first", "all", "connected"};
  printf("%zu examples\n\n", examples.size());
  printf("| mode | tagger | noun | verb | adj | adv | all | examples counted |\n|---|---|---|---|---|---|---|---|\n");
  struct Setting {
    SenseMode mode;
    bool with_tagger, multiword;
  };
  std::vector<Setting> settings;
  for (SenseMode mode : {SenseMode::kFirst, SenseMode::kAll, SenseMode::kConnected})
    for (bool with_tagger : {true, false}) settings.push_back({mode, with_tagger, true});
  settings.push_back({SenseMode::kFirst, true, false});  // what joining multi-word lemmas is worth
  for (const Setting& setting : settings) {
    SenseMode mode = setting.mode;
    bool with_tagger = setting.with_tagger;
    Annotator annotator{&wn, with_tagger ? &tagger : nullptr, {}};
    annotator.options.mode = mode;
    annotator.options.multiword = setting.multiword;
    AnnotatorScratch scratch;
    size_t right[kPosCount] = {}, counted[kPosCount] = {};
    std::string out;
    for (const Example& e : examples) {
      out.clear();
      AnnotateLine(annotator, e.sentence, &scratch, &out);
      size_t pos = 0;
      while (pos < out.size()) {
        size_t end = out.find(' ', pos);
        if (end == std::string::npos) end = out.size();
        std::string_view token(out.data() + pos, end - pos);
        pos = end + 1;
        size_t separator = token.find("%&$");
        std::string form = LookupForm(token.substr(0, separator));
        if (form.empty() || !IsFormOf(wn, form, e)) continue;
        ++counted[e.pos];
        if (separator != std::string_view::npos && token.substr(separator + 3, 12) == e.id) ++right[e.pos];
        break;
      }
    }
    size_t all_right = 0, all_counted = 0;
    printf("| %s%s | %s |", mode_names[int(mode)], setting.multiword ? "" : ", -mwe 0", with_tagger ? "yes" : "no");
    for (int p = 0; p < kPosCount; ++p) {
      printf(" %.1f%% |", 100.0 * right[p] / counted[p]);
      all_right += right[p];
      all_counted += counted[p];
    }
    printf(" %.1f%% | %zu |\n", 100.0 * all_right / all_counted, all_counted);
  }
  return 0;
}
