// A word-similarity check of trained vectors against WordNet: how often a
// pair of synonyms (two one-word lemmas of one synset, both in the vectors)
// lies closer, by cosine, than the first word and a word drawn at random.
// Prints the number of synonym pairs, their mean cosine, the mean cosine of
// the random pairs, and that share (0.5 is chance, 1 perfect). The draws are
// the same for every vector file with the same words, so two models of one
// vocabulary are compared on the same pairs.
//
//   similarity_check VECTORS.txt [WORDNET_DIR (default /usr/share/wordnet)]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wordnet/format.h"

namespace {

struct Vectors {
  std::unordered_map<std::string, int> index;
  std::vector<std::string> words;
  std::vector<std::vector<float>> unit;  // normalised rows
};

// A text vector file: "rows dim" then "word v1 v2 ...". Word rows only: a
// row whose name holds the annotation separator or ends the words is left out.
Vectors ReadVectors(const char* path) {
  Vectors v;
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(1);
  }
  long long rows, dim;
  in >> rows >> dim;
  for (long long r = 0; r < rows; r++) {
    std::string word;
    in >> word;
    std::vector<float> row(dim);
    double norm = 0;
    for (long long j = 0; j < dim; j++) {
      in >> row[j];
      norm += static_cast<double>(row[j]) * row[j];
    }
    if (!in) break;
    norm = std::sqrt(norm);
    if (norm == 0 || word == "</s>" || v.index.count(word)) continue;
    for (float& x : row) x = static_cast<float>(x / norm);
    v.index[word] = static_cast<int>(v.words.size());
    v.words.push_back(word);
    v.unit.push_back(std::move(row));
  }
  return v;
}

// Synonym pairs among the words of `v`, from the data files of WordNet
// (adjective markers such as "(p)" dropped, as lumora-annotate reads them).
std::vector<std::pair<int, int>> SynonymPairs(const Vectors& v, const std::string& dir) {
  std::set<std::pair<int, int>> pairs;
  std::string contents;
  lumora::wordnet::DataLine parsed;
  for (const char* part : lumora::wordnet::kPosFileName) {
    std::string path = dir + "/data." + part;
    if (!lumora::wordnet::ReadWholeFile(path, &contents)) {
      fprintf(stderr, "cannot read %s\n", path.c_str());
      exit(1);
    }
    lumora::wordnet::ForEachLine(contents, [&](std::string_view line, size_t) {
      if (!lumora::wordnet::ParseDataLine(line, &parsed)) return true;
      std::vector<int> members;
      for (std::string_view word : parsed.words) {
        std::string lemma(word);
        for (char& c : lemma) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        auto found = v.index.find(lemma);
        if (lemma.find('_') == std::string::npos && found != v.index.end()) members.push_back(found->second);
      }
      for (size_t a = 0; a < members.size(); a++)
        for (size_t b = a + 1; b < members.size(); b++)
          if (members[a] != members[b]) pairs.insert(std::minmax(members[a], members[b]));
      return true;
    });
  }
  return {pairs.begin(), pairs.end()};
}

double Cosine(const Vectors& v, int a, int b) {
  double s = 0;
  for (size_t j = 0; j < v.unit[a].size(); j++) s += static_cast<double>(v.unit[a][j]) * v.unit[b][j];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: similarity_check VECTORS.txt [WORDNET_DIR]\n");
    return 1;
  }
  Vectors v = ReadVectors(argv[1]);
  std::vector<std::pair<int, int>> pairs = SynonymPairs(v, argc > 2 ? argv[2] : "/usr/share/wordnet");
  if (pairs.empty() || v.words.size() < 3) {
    fprintf(stderr, "no synonym pairs among the words of %s\n", argv[1]);
    return 1;
  }
  // Draws by word rank, so that the same vocabulary gives the same pairs.
  uint64_t state = 12345;
  constexpr int kDraws = 10;
  double synonyms = 0, random = 0, wins = 0;
  long long draws = 0;
  for (auto [a, b] : pairs) {
    double close = Cosine(v, a, b);
    synonyms += close;
    for (int d = 0; d < kDraws; d++) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      int c = static_cast<int>((state >> 33) % v.words.size());
      if (c == a || c == b) continue;
      double other = Cosine(v, a, c);
      random += other;
      wins += close > other ? 1 : close == other ? 0.5 : 0;
      draws++;
    }
  }
  printf("pairs %zu  synonyms %.4f  random %.4f  closer %.4f\n", pairs.size(), synonyms / pairs.size(),
         random / draws, wins / draws);
  return 0;
}
