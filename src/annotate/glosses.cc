#include "annotate/glosses.h"

#include <cerrno>
#include <cstring>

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

void AppendWords(std::string_view text, std::string* out) {
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out->empty()) *out += ' ';
    *out += word;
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
  std::string line;
  for (std::string_view lemma : synset.words) {
    if (!line.empty()) line += ' ';
    line += lemma;
    // A token keeps at most lumora's token length: a lemma too long for its
    // annotation stays a plain word.
    if (lemma.size() + kAnnotationSeparatorLength + kSynsetIdLength <= kTokenMaxLength) {
      line += kAnnotationSeparator;
      line.append(id, kSynsetIdLength);
    }
  }
  AppendWords(synset.gloss, &line);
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
