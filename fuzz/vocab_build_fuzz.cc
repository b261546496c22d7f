// The building pass, which scans tokens out of its buffer through a ring of
// prefetches, against the plain loop: every token read with ReadWord, split
// with getWord and the annotation walk, and counted one at a time. The first
// byte picks the mode and min_count; the rest is the corpus.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "vocab/tokens.h"
#include "vocab/vocab_build.h"

namespace lumora::fuzz {
namespace {

struct Counted {
  std::string text;
  long long count = 0;
  long long annotated = 0;
};

struct Table {
  std::vector<Counted> list;
  std::unordered_map<std::string, size_t> index;
  Counted& Bump(const std::string& text) {
    auto [it, added] = index.emplace(text, list.size());
    if (added) list.push_back({text});
    Counted& c = list[it->second];
    c.count++;
    return c;
  }
  // The sort: by falling count, ties in order of first appearance, from
  // entry `first_sorted` on; entries counted fewer than `min` times dropped
  // but never the one at position 0, and annotation counts below `min`
  // cleared.
  long long Sort(size_t first_sorted, int min) {
    if (list.size() > first_sorted)
      std::stable_sort(list.begin() + first_sorted, list.end(),
                       [](const Counted& a, const Counted& b) { return a.count > b.count; });
    std::vector<Counted> kept;
    long long total = 0;
    for (size_t i = 0; i < list.size(); i++) {
      if (i != 0 && list[i].count < min) continue;
      kept.push_back(list[i]);
      if (kept.back().annotated < min) kept.back().annotated = 0;
      total += list[i].count;
    }
    list = kept;
    return total;
  }
};

void Compare(const vocab_entry* entries, long long size, const Table& expected, bool words) {
  Check(size == static_cast<long long>(expected.list.size()), "vocabulary size");
  for (long long i = 0; i < size; i++) {
    const Counted& e = expected.list[static_cast<size_t>(i)];
    Check(e.text == entries[i].text, "entry text");
    Check(e.count == entries[i].count, "entry count");
    if (words) Check(e.annotated == entries[i].annotated_count, "annotated count");
  }
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumora::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  using fuzz::Check;
  if (size == 0) return 0;
  const bool sense_keys = data[0] & 1;
  const int min = (data[0] >> 1) % 3;
  fuzz::MemoryFile file(data + 1, size - 1);

  // The plain loop.
  fuzz::Table words, keys;
  words.Bump(kEosToken).count = 0;
  {
    CorpusStream in;
    if (!OpenCorpus(&in, file.path.c_str())) abort();
    char token[kTokenBufferSize];
    char word[kTokenBufferSize];
    for (;;) {
      ReadWord(token, &in);
      if (in.eof) break;
      bool annotated = getWord(token, word) != 0;
      fuzz::Counted& w = words.Bump(word);
      if (!annotated) continue;
      w.annotated++;
      ForEachAnnotationKey(token, sense_keys ? word : nullptr, [&](const char* key) { keys.Bump(key); });
    }
  }
  long long word_total = words.Sort(1, min);
  long long key_total = keys.Sort(0, min);

  // The building pass.
  Settings settings;
  settings.train_file = file.path;
  settings.min_count = min;
  settings.debug_mode = 0;
  settings.senses = sense_keys;
  Vocabulary vocabulary, annotations;
  long long file_size = sense_keys ? LearnSensesVocabFromTrainFile(settings, vocabulary, annotations)
                                   : LearnSynsetsVocabFromTrainFile(settings, vocabulary, annotations);
  Check(vocabulary.total == word_total, "total of the words");
  Check(annotations.total == key_total, "total of the synsets or senses");
  Check(file_size == static_cast<long long>(size - 1), "file size");
  fuzz::Compare(vocabulary.entries, vocabulary.size, words, true);
  fuzz::Compare(annotations.entries, annotations.size, keys, false);
  for (long long i = 0; i < vocabulary.size; i++)
    Check(SearchVocab(vocabulary, vocabulary.entries[i].text) == i, "word lookup");
  for (long long i = 0; i < annotations.size; i++)
    Check(SearchVocab(annotations, annotations.entries[i].text) == i, "key lookup");
  return 0;
}
