#include "vocab/vocab_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "base/error.h"
#include "cli/settings.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

void SaveVocab() {
  FILE* out = fopen(save_vocab_file, "wb");
  if (!out) Fail("ERROR: cannot write the vocabulary file %s: %s\n", save_vocab_file, strerror(errno));
  for (long long i = 0; i < vocab_size; i++) fprintf(out, "%s %lld\n", vocab[i].text, vocab[i].count);
  bool failed = ferror(out) != 0;
  if (fclose(out) != 0) failed = true;
  if (failed) Fail("ERROR: cannot write the vocabulary file %s: %s\n", save_vocab_file, strerror(errno));
}

void ReadVocab() {
  CorpusStream in;
  if (!OpenCorpus(&in, read_vocab_file)) Fail("Vocabulary file not found\n");
  ClearHash(WordTable());
  vocab_size = 0;
  ClearHash(SynTable());
  synsets_vocab_size = 0;
  char word[TOKEN_BUFFER_SIZE];
  for (;;) {
    ReadWord(word, &in);
    if (in.eof) break;
    // A full hash table would make every lookup of an absent word endless.
    if (vocab_size >= vocab_hash_size - 1)
      Fail("ERROR: the vocabulary file %s holds more entries than the %d a vocabulary can take\n",
            read_vocab_file, vocab_hash_size - 1);
    int index = AddWordToVocab(word);
    long long count;
    if (ReadCount(&in, &count)) vocab[index].count = count;
  }
  CloseCorpus(&in);
  if (vocab_size == 0) Fail("ERROR: the vocabulary file %s holds no entry\n", read_vocab_file);
  SortVocab();
  if (debug_mode > 0) {
    printf("Vocab size: %lld\n", vocab_size);
    printf("Words in train file: %lld\n", train_words);
  }
  CorpusStream corpus;
  if (!OpenCorpus(&corpus, train_file)) Fail("ERROR: training data file not found!\n");
  file_size = lseek(corpus.fd, 0, SEEK_END);
  CloseCorpus(&corpus);
}

}  // namespace lumora
