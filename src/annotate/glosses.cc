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

// Appends the words of `text`, all plain: annotating the examples' uses of
// the lemmas as well lowered the WordNet-examples yardstick
// (bench/context_mode.sh).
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

uint64_t SynsetKey(wordnet::Pos pos, uint32_t offset) { return uint64_t(pos) << 32 | offset; }

// Appends the words of the neighbours' lemmas, each word once.
void AppendNeighbourhood(const wordnet::DataLine& synset, const SynsetLemmas& lemmas, std::string* out) {
  std::vector<std::string> seen;
  for (const wordnet::DataLine::Pointer& p : synset.pointers) {
    const std::vector<std::string_view>* neighbour = lemmas.Find(wordnet::Pos(wordnet::PosOfLetter(p.pos)), p.offset);
    if (!neighbour) continue;
    for (std::string_view lemma : *neighbour) {
      std::string lower = Lower(lemma);
      for (size_t start = 0; start < lower.size();) {
        size_t end = std::min(lower.find('_', start), lower.size());
        std::string word = lower.substr(start, end - start);
        start = end + 1;
        if (word.empty() || std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
        if (!out->empty()) *out += ' ';
        *out += word;
        seen.push_back(std::move(word));
      }
    }
  }
}

}  // namespace

const std::vector<std::string_view>* SynsetLemmas::Find(wordnet::Pos pos, uint32_t offset) const {
  auto it = by_synset.find(SynsetKey(pos, offset));
  return it == by_synset.end() ? nullptr : &it->second;
}

void SynsetLemmas::Add(wordnet::Pos pos, const wordnet::DataLine& synset) {
  by_synset[SynsetKey(pos, synset.offset)] = synset.words;
}

std::string GlossLine(const wordnet::DataLine& synset, wordnet::Pos pos, const SynsetLemmas& neighbours) {
  char id[kSynsetIdLength];
  wordnet::WriteSynsetId(synset.offset, pos, id);
  std::string annotation = std::string(kAnnotationSeparator) + std::string(id, kSynsetIdLength);
  std::string line;
  for (std::string_view lemma : synset.words) {
    if (!line.empty()) line += ' ';
    line += lemma;
    // A token keeps at most lumora's token length: a lemma too long for its
    // annotation stays a plain word.
    if (lemma.size() + annotation.size() <= kTokenMaxLength) line += annotation;
  }
  // The neighbours come first, within lumora's window of the lemmas: the
  // synset's row learns them on every line, the long ones included.
  AppendNeighbourhood(synset, neighbours, &line);
  AppendWords(synset.gloss, &line);
  return line;
}

long long WriteGlossCorpus(const std::string& wordnet_dir, FILE* out) {
  // Pointers cross the parts of speech: every file is read before a line is
  // written, and the lemmas point into the contents kept here.
  std::string contents[wordnet::kPosCount], paths[wordnet::kPosCount];
  SynsetLemmas lemmas;
  wordnet::DataLine parsed;
  for (int pos = 0; pos < wordnet::kPosCount; ++pos) {
    paths[pos] = wordnet_dir + "/data." + wordnet::kPosFileName[pos];
    bool not_regular = false;
    if (!wordnet::ReadWholeFile(paths[pos], &contents[pos], &not_regular))
      Fail("cannot read WordNet file %s%s", paths[pos].c_str(), not_regular ? ": not a regular file" : "");
    wordnet::ForEachLine(contents[pos], [&](std::string_view line, size_t number) {
      if (!wordnet::ParseDataLine(line, &parsed))
        Fail("malformed WordNet file %s at line %zu", paths[pos].c_str(), number);
      lemmas.Add(wordnet::Pos(pos), parsed);
      return true;
    });
  }
  long long lines = 0;
  std::string line_text;
  for (int pos = 0; pos < wordnet::kPosCount; ++pos) {
    wordnet::ForEachLine(contents[pos], [&](std::string_view line, size_t number) {
      wordnet::ParseDataLine(line, &parsed);
      for (const wordnet::DataLine::Pointer& p : parsed.pointers)
        if (!lemmas.Find(wordnet::Pos(wordnet::PosOfLetter(p.pos)), p.offset))
          Fail("malformed WordNet file %s at line %zu: pointer to a missing synset", paths[pos].c_str(), number);
      line_text = GlossLine(parsed, wordnet::Pos(pos), lemmas);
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
