#include "vocab/vocab_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "base/error.h"
#include "base/result_file.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

void SaveVocab(const Settings& settings, const Vocabulary& words) {
  const char* path = settings.save_vocab_file.c_str();
  ResultFile out;
  if (!OpenResultFile(&out, path)) Fail("ERROR: cannot write the vocabulary file %s: %s\n", path, strerror(errno));
  for (long long i = 0; i < words.size; i++)
    fprintf(out.file, "%s %lld\n", words.entries[i].text, words.entries[i].count);
  if (!CommitResultFile(&out)) Fail("ERROR: cannot write the vocabulary file %s: %s\n", path, strerror(errno));
}

long long ReadVocab(const Settings& settings, Vocabulary& words) {
  const char* path = settings.read_vocab_file.c_str();
  CorpusStream in;
  if (!OpenCorpus(&in, path)) Fail("Vocabulary file not found\n");
  char word[TOKEN_BUFFER_SIZE];
  for (;;) {
    ReadWord(word, &in);
    if (in.eof) break;
    // A full hash table would make every lookup of an absent word endless.
    if (words.size >= vocab_hash_size - 1)
      Fail("ERROR: the vocabulary file %s holds more entries than the %d a vocabulary can take\n", path,
           vocab_hash_size - 1);
    int index = AddWordToVocab(words, word);
    long long count;
    if (ReadCount(&in, &count)) words.entries[index].count = count;
  }
  CloseCorpus(&in);
  if (words.size == 0) Fail("ERROR: the vocabulary file %s holds no entry\n", path);
  SortVocab(words, settings.min_count);
  if (settings.debug_mode > 0) {
    printf("Vocab size: %lld\n", words.size);
    printf("Words in train file: %lld\n", words.total);
  }
  CorpusStream corpus;
  if (!OpenCorpus(&corpus, settings.train_file.c_str())) Fail("ERROR: training data file not found!\n");
  return lseek(corpus.fd, 0, SEEK_END);
}

}  // namespace lumora
