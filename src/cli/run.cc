#include "cli/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "output/output.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/worker.h"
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

void CheckOutputPaths(const Settings& settings) {
  if (!settings.output_file.empty()) CheckCreatable(settings.output_file.c_str(), "output file");
  if (!settings.save_vocab_file.empty()) CheckCreatable(settings.save_vocab_file.c_str(), "vocabulary file");
}

static void RunWorkers(const TrainingRun& run) {
  const long long threads_wanted = run.settings->num_threads;
  std::vector<pthread_t> threads(threads_wanted > 0 ? static_cast<size_t>(threads_wanted) : 1);
  std::vector<WorkerStart> starts(threads.size());
  void* (*entry)(void*) = run.settings->senses ? TrainSensesModelThread : TrainSynsetsModelThread;
  for (long long i = 0; i < threads_wanted; i++) {
    starts[i] = {&run, i};
    int error = pthread_create(&threads[i], nullptr, entry, &starts[i]);
    // The workers already running use the run's objects: the process ends
    // here rather than unwinding them away underneath.
    if (error != 0) exit(ReportError(Error(Format("ERROR: cannot start training thread %lld: %s\n", i, strerror(error)))));
  }
  for (long long i = 0; i < threads_wanted; i++) pthread_join(threads[i], nullptr);
}

void TrainModel(const Settings& settings) {
  printf("Starting training using file %s\n", settings.train_file.c_str());
  Vocabulary words;
  Vocabulary synsets;  // synsets or senses
  long long file_size;
  if (!settings.read_vocab_file.empty()) file_size = ReadVocab(settings, words);
  else if (settings.senses) file_size = LearnSensesVocabFromTrainFile(settings, words, synsets);
  else file_size = LearnSynsetsVocabFromTrainFile(settings, words, synsets);
  if (!settings.save_vocab_file.empty()) SaveVocab(settings, words);
  if (settings.output_file.empty()) return;
  Model model;
  InitExpTable(model);
  InitNet(model, settings, words, synsets);
  Progress progress(settings.alpha, static_cast<long long>(clock()));
  const TrainingRun run{&settings, &words, &synsets, &model, &progress, file_size};
  RunWorkers(run);
  SaveOutput(settings, words, synsets, model);
}

}  // namespace lumora
