#include "vocab/vocab_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/error.h"
#include "base/result_file.h"
#include "cli/settings.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

void SaveVocab() {
  ResultFile out;
  if (!OpenResultFile(&out, save_vocab_file))
    Fail("ERROR: cannot write the vocabulary file %s: %s\n", save_vocab_file, strerror(errno));
  for (long long i = 0; i < vocab_size; i++) fprintf(out.file, "%s %lld\n", vocab[i].text, vocab[i].count);
  if (!CommitResultFile(&out))
    Fail("ERROR: cannot write the vocabulary file %s: %s\n", save_vocab_file, strerror(errno));
}

// Line number of a byte of the vocabulary file, found by reading it again:
// only a refused file needs one. 0 when the file cannot be read again (a
// pipe).
static long long LineOf(long long offset) {
  FILE* file = fopen(read_vocab_file, "rb");
  if (!file) return 0;
  long long line = 1;
  for (long long i = 0; i < offset; i++) {
    int c = fgetc(file);
    if (c == EOF) {
      line = 0;
      break;
    }
    line += c == '\n';
  }
  fclose(file);
  return line;
}

static std::string LineName(long long offset) {
  long long line = LineOf(offset);
  return line > 0 ? "line " + std::to_string(line) : "byte " + std::to_string(offset + 1);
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
    // Between the last count and the token stand only blanks, tabs and
    // carriage returns, so the token's line is the one this offset is on.
    long long token_start = TellCorpus(&in);
    ReadWord(word, &in);
    if (in.eof) break;
    // The token reader turns a line break met before any byte of a token
    // into "</s>": from an empty line, or from blanks or a carriage return
    // after a count, that would be an entry of its own.
    bool from_line_break = in.pos > 0 && in.buffer[in.pos - 1] == '\n' && strcmp(word, EOS_TOKEN) == 0;
    if (from_line_break)
      Fail("ERROR: the vocabulary file %s has an entry without a word on %s: an empty line, or blanks or a "
           "carriage return after the count\n",
           read_vocab_file, LineName(token_start).c_str());
    // Two entries of one text would be two rows of one name in the output.
    if (SearchVocab(word) != -1)
      Fail("ERROR: the vocabulary file %s lists the word '%s' a second time on %s\n", read_vocab_file, word,
           LineName(token_start).c_str());
    // Entry 0 ends every sentence in training, whatever its text.
    if (vocab_size == 0 && strcmp(word, EOS_TOKEN) != 0)
      Fail("ERROR: the vocabulary file %s begins with %s, not with the end-of-sentence entry %s that lumora "
           "writes first\n",
           read_vocab_file, word, EOS_TOKEN);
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
  if (!OpenCorpus(&corpus, train_file)) FailCorpusNotOpened(train_file);
  file_size = lseek(corpus.fd, 0, SEEK_END);
  CloseCorpus(&corpus);
}

}  // namespace lumora
