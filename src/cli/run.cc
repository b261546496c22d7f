#include "cli/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/error.h"
#include "output/output.h"
#include "cli/settings.h"
#include "train/model.h"
#include "train/worker.h"
#include "vocab/unigram_table.h"
#include "vocab/vocab_build.h"
#include "vocab/vocab_file.h"

namespace lumora {

// A file can be created when it exists as a writable non-directory, or when
// its folder exists and is writable.
static void CheckCreatable(const char* path, const char* what) {
  struct stat status;
  if (stat(path, &status) == 0) {
    if (S_ISDIR(status.st_mode)) Fail("ERROR: the %s %s is a directory\n", what, path);
    if (access(path, W_OK) != 0) Fail("ERROR: cannot write the %s %s: %s\n", what, path, strerror(errno));
    return;
  }
  std::string folder(path);
  size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  if (stat(folder.c_str(), &status) != 0)
    Fail("ERROR: cannot create the %s %s: folder %s does not exist\n", what, path, folder.c_str());
  if (!S_ISDIR(status.st_mode))
    Fail("ERROR: cannot create the %s %s: %s is not a folder\n", what, path, folder.c_str());
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    Fail("ERROR: cannot create the %s %s: %s\n", what, path, strerror(errno));
}

void CheckOutputPaths() {
  if (output_file[0]) CheckCreatable(output_file, "output file");
  if (save_vocab_file[0]) CheckCreatable(save_vocab_file, "vocabulary file");
}

void RunWorkers(void (*while_training)(void*), void* context) {
  std::vector<pthread_t> threads(num_threads > 0 ? static_cast<size_t>(num_threads) : 1);
  void* (*entry)(void*) = senses ? TrainSensesModelThread : TrainSynsetsModelThread;
  for (long long i = 0; i < num_threads; i++) {
    int error = pthread_create(&threads[i], nullptr, entry, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    if (error != 0) Fail("ERROR: cannot start training thread %lld: %s\n", i, strerror(error));
  }
  if (while_training) while_training(context);
  for (long long i = 0; i < num_threads; i++) pthread_join(threads[i], nullptr);
}

void VocabularyPhase() {
  if (read_vocab_file[0] != 0) ReadVocab();
  else if (senses) LearnSensesVocabFromTrainFile();
  else LearnSynsetsVocabFromTrainFile();
  if (save_vocab_file[0] != 0) SaveVocab();
}

void PrepareModel() {
  InitNet();
  if (negative > 0) {
    InitUnigramTable();
    InitUnigramSynTable();
  }
}

void TrainModel() {
  printf("Starting training using file %s\n", train_file);
  starting_alpha = alpha;
  VocabularyPhase();
  if (output_file[0] == 0) return;
  PrepareModel();
  start = static_cast<long long>(clock());
  RunWorkers(nullptr, nullptr);
  SaveOutput();
}

}  // namespace lumora
