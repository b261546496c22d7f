#include "vocab/vocab_build.h"

#include <cstdio>
#include <cstring>

#include "cli/fatal.h"
#include "cli/settings.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

static void CountKey(const char* key) {
  int index = SearchSynVocab(key);
  if (index == -1) {
    index = AddWordToSynVocab(key);
    synsets_vocab[index].count = 1;
  } else {
    synsets_vocab[index].count++;
  }
  if (synsets_vocab_size > VOCAB_PRUNE_TRIGGER) ReduceSynVocab();
}

static void LearnVocabFromTrainFile(bool sense_keys) {
  printf(sense_keys ? "Making a vocabulary of senses....\n" : "Making a vocabulary of synsets....\n");
  ClearHash(vocab_hash);
  ClearHash(synsets_vocab_hash);
  CorpusStream in;
  if (!OpenCorpus(&in, train_file)) Fatal("ERROR: training data file not found!\n");
  vocab_size = 0;
  synsets_vocab_size = 0;
  train_words = 0;
  AddWordToVocab(EOS_TOKEN);

  char token[TOKEN_BUFFER_SIZE];
  char word[TOKEN_BUFFER_SIZE];
  char key[TOKEN_BUFFER_SIZE + SYNSET_ID_LENGTH + 2];
  key[SYNSET_ID_LENGTH] = 0;  // an id stays terminated after its 12 bytes
  for (;;) {
    ReadWord(token, &in);
    if (in.eof) break;
    train_words++;
    if (debug_mode > 1 && train_words % 100000 == 0) {
      printf("%lldK%c", train_words / 1000, 13);
      fflush(stdout);
    }
    int annotated = getWord(token, word);
    int index = SearchVocab(word);
    if (index == -1) {
      index = AddWordToVocab(word);
      vocab[index].count = 1;
    } else {
      vocab[index].count++;
    }
    if (annotated) vocab[index].annotated_count++;
    if (vocab_size > VOCAB_PRUNE_TRIGGER) ReduceVocab();
    if (!annotated) continue;
    size_t length = strlen(token);
    for (size_t offset = 0; offset < length;) {
      int step = sense_keys ? getSense(word, token + offset, key) : getSynset(token + offset, key);
      if (step == 0) break;
      offset += static_cast<size_t>(step);
      CountKey(key);
    }
  }
  SortVocab();
  SortSynVocab();
  if (debug_mode > 0) {
    printf("Vocab size: %lld\n", vocab_size);
    printf(sense_keys ? "Senses vocab size: %lld\n" : "Synsets vocab size: %lld\n", synsets_vocab_size);
    printf("Words in train file: %lld\n", train_words);
    printf(sense_keys ? "Senses in train file: %lld\n" : "Synsets in train file: %lld\n", train_synsets);
  }
  file_size = TellCorpus(&in);
  CloseCorpus(&in);
}

void LearnSynsetsVocabFromTrainFile() { LearnVocabFromTrainFile(false); }
void LearnSensesVocabFromTrainFile() { LearnVocabFromTrainFile(true); }
