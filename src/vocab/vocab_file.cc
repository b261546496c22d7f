#include "vocab/vocab_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/error.h"
#include "base/result_file.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

void SaveVocab(const std::string& save_path, const Vocabulary& words) {
  const char* path = save_path.c_str();
  ResultFile out;
  if (!OpenResultFile(&out, path)) Fail("cannot write the vocabulary file %s: %s", path, strerror(errno));
  for (long long i = 0; i < words.size; i++)
    fprintf(out.file, "%s %lld\n", words.entries[i].text, words.entries[i].count);
  if (!CommitResultFile(&out)) Fail("cannot write the vocabulary file %s: %s", path, strerror(errno));
}

// Line number of a byte of the vocabulary file, found by reading it again:
// only a refused file needs one. 0 when the file cannot be read again (a
// pipe).
static long long LineOf(const char* path, long long offset) {
  FILE* file = fopen(path, "rb");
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

static std::string LineName(const char* path, long long offset) {
  long long line = LineOf(path, offset);
  return line > 0 ? "line " + std::to_string(line) : "byte " + std::to_string(offset + 1);
}

void ReadVocab(const std::string& read_path, const VocabSettings& settings, Vocabulary& words) {
  const char* path = read_path.c_str();
  CorpusStream in;
  if (!OpenCorpus(&in, path)) FailBare("Vocabulary file not found");
  char word[kTokenBufferSize];
  for (;;) {
    // Between the last count and the token stand only blanks, tabs and
    // carriage returns, so the token's line is the one this offset is on.
    long long token_start = TellCorpus(&in);
    ReadWord(word, &in);
    if (in.eof) break;
    // The token reader turns a line break met before any byte of a token
    // into "</s>": from an empty line, or from blanks or a carriage return
    // after a count, that would be an entry of its own.
    bool from_line_break = in.pos > 0 && in.buffer[in.pos - 1] == '\n' && strcmp(word, kEosToken) == 0;
    if (from_line_break)
      Fail("the vocabulary file %s has an entry without a word on %s: an empty line, or blanks or a "
           "carriage return after the count",
           path, LineName(path, token_start).c_str());
    // Two entries of one text would be two rows of one name in the output.
    if (SearchVocab(words, word) != -1)
      Fail("the vocabulary file %s lists the word '%s' a second time on %s", path, word,
           LineName(path, token_start).c_str());
    // Entry 0 ends every sentence in training, whatever its text.
    if (words.size == 0 && strcmp(word, kEosToken) != 0)
      Fail("the vocabulary file %s begins with %s, not with the end-of-sentence entry %s that lumora "
           "writes first",
           path, word, kEosToken);
    // A full hash table would make every lookup of an absent word endless.
    if (words.size >= kVocabHashSize - 1)
      Fail("the vocabulary file %s holds more entries than the %d a vocabulary can take", path,
           kVocabHashSize - 1);
    int index = AddWordToVocab(words, word);
    long long count;
    if (ReadCount(&in, &count)) words.entries[index].count = count;
  }
  CloseCorpus(&in);
  if (words.size == 0) Fail("the vocabulary file %s holds no entry", path);
  SortVocab(words, settings.min_count);
  if (settings.debug_mode > 0) {
    printf("Vocab size: %lld\n", words.size);
    printf("Words in train file: %lld\n", words.total);
  }
}

}  // namespace lumora
