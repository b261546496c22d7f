#include "annotate/glosses.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "vocab/tokens.h"

namespace lumora::annotate {

namespace {

// Marks that stand apart from the words around them in the corpus, so that
// "deposits;" trains the word "deposits". Apostrophes and hyphens stay in
// their words.
bool IsSplitMark(char c) {
  return c == '"' || c == ';' || c == ',' || c == '.' || c == ':' || c == '!' || c == '?' || c == '(' || c == ')' ||
         c == '[' || c == ']' || c == '`';
}

// Marks kept as tokens of their own; the others (quotes, semicolons, which
// only frame the examples) are dropped.
bool IsKeptMark(char c) { return c == ',' || c == '.' || c == ':' || c == '!' || c == '?' || c == '(' || c == ')'; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Appends the words of `text`; a word that is one of `lemmas` (as written in
// lower case: the examples show the synset in use) carries `annotation` too.
void AppendWords(std::string_view text, const std::vector<std::string>& lemmas, std::string_view annotation,
                 std::string* out) {
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out->empty()) *out += ' ';
    *out += word;
    if (word.size() + annotation.size() <= kTokenMaxLength &&
        std::find(lemmas.begin(), lemmas.end(), Lower(word)) != lemmas.end())
      *out += annotation;
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      flush();
    } else if (IsSplitMark(c)) {
      flush();
      if (IsKeptMark(c)) {
        word = c;
        flush();
      }
    } else {
      word += c;
    }
  }
  flush();
}

}  // namespace

std::string GlossLine(const wordnet::DataLine& synset, wordnet::Pos pos) {
  char id[kSynsetIdLength];
  wordnet::WriteSynsetId(synset.offset, pos, id);
  std::string annotation = std::string(kAnnotationSeparator) + std::string(id, kSynsetIdLength);
  std::string line;
  std::vector<std::string> lemmas;
  for (std::string_view lemma : synset.words) {
    if (!line.empty()) line += ' ';
    line += lemma;
    // A token keeps at most lumora's token length: a lemma too long for its
    // annotation stays a plain word.
    if (lemma.size() + annotation.size() <= kTokenMaxLength) line += annotation;
    lemmas.push_back(Lower(lemma));
  }
  AppendWords(synset.gloss, lemmas, annotation, &line);
  return line;
}

long long WriteGlossCorpus(const std::string& wordnet_dir, FILE* out) {
  long long lines = 0;
  std::string contents, line_text;
  wordnet::DataLine parsed;
  for (int pos = 0; pos < wordnet::kPosCount; ++pos) {
    std::string path = wordnet_dir + "/data." + wordnet::kPosFileName[pos];
    bool not_regular = false;
    if (!wordnet::ReadWholeFile(path, &contents, &not_regular))
      Fail("cannot read WordNet file %s%s", path.c_str(), not_regular ? ": not a regular file" : "");
    wordnet::ForEachLine(contents, [&](std::string_view line, size_t number) {
      if (!wordnet::ParseDataLine(line, &parsed)) Fail("malformed WordNet file %s at line %zu", path.c_str(), number);
      line_text = GlossLine(parsed, wordnet::Pos(pos));
      line_text += '\n';
      if (fwrite(line_text.data(), 1, line_text.size(), out) != line_text.size())
        Fail("cannot write the glosses corpus: %s", strerror(errno));
      lines++;
      return true;
    });
  }
  return lines;
}

}  // namespace lumora::annotate
