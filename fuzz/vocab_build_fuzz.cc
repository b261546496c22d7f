// The building pass, which scans tokens out of its buffer through a ring of
// prefetches, against the plain loop of testing/plain_vocab_count.h. The first
// byte picks the mode and min_count; the rest is the corpus.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/file_checks.h"
#include "fuzz/fuzz_support.h"
#include "testing/plain_vocab_count.h"
#include "vocab/tokens.h"
#include "vocab/vocab_build.h"

namespace lumora::fuzz {
namespace {

void Compare(const vocab_entry* entries, long long size, const std::vector<testing_support::PlainCount>& expected,
             bool words) {
  Check(size == static_cast<long long>(expected.size()), "vocabulary size");
  for (long long i = 0; i < size; i++) {
    const testing_support::PlainCount& e = expected[static_cast<size_t>(i)];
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
  // A compressed stream is decompressed (and refused when corrupt): the
  // plain pass is what is checked here.
  if (DetectCompression(data + 1, size - 1) != Compression::kNone) return 0;
  fuzz::MemoryFile file(data + 1, size - 1);

  // The plain loop.
  testing_support::PlainVocabularies plain;
  if (!testing_support::CountOneByOne(file.path, sense_keys, min, &plain)) abort();

  // The building pass.
  const VocabSettings settings{min, 0};
  Vocabulary vocabulary, annotations;
  if (sense_keys) LearnSensesVocabFromTrainFile(file.path, settings, vocabulary, annotations);
  else LearnSynsetsVocabFromTrainFile(file.path, settings, vocabulary, annotations);
  Check(vocabulary.total == plain.word_total, "total of the words");
  Check(annotations.total == plain.key_total, "total of the synsets or senses");
  fuzz::Compare(vocabulary.entries, vocabulary.size, plain.words, true);
  fuzz::Compare(annotations.entries, annotations.size, plain.keys, false);
  for (long long i = 0; i < vocabulary.size; i++)
    Check(SearchVocab(vocabulary, vocabulary.entries[i].text) == i, "word lookup");
  for (long long i = 0; i < annotations.size; i++)
    Check(SearchVocab(annotations, annotations.entries[i].text) == i, "key lookup");
  return 0;
}
