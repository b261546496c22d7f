#include "train_call.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/error.h"
#include "base/settings.h"
#include "cli/command_line.h"
#include "output/output.h"
#include "run/driver.h"
#include "run/preflight.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/worker.h"
#include "vocab/vocab_table.h"

namespace lumora::python {

namespace {

std::shared_ptr<VectorRows> RowsOfModel(const Settings& settings, const Vocabulary& words,
                                        const Vocabulary& synsets, const Model& model) {
  auto rows = std::make_shared<VectorRows>();
  // A file of word classes is no vectors file to read again.
  if (settings.classes == 0) rows->path = settings.output_file;
  rows->binary = settings.binary != 0;
  rows->rows = words.size + synsets.size;
  rows->dim = settings.layer1_size;
  rows->name_starts.reserve(static_cast<size_t>(rows->rows) + 1);
  rows->values = LargeArray<float>(static_cast<size_t>(rows->rows * rows->dim));
  float* out = rows->values.data();
  auto copy = [&](const Vocabulary& vocab, const float* matrix) {
    for (long long r = 0; r < vocab.size; r++) {
      rows->AddName(vocab.entries[r].text);
      memcpy(out, matrix + r * model.layer1_stride, static_cast<size_t>(rows->dim) * sizeof(float));
      out += rows->dim;
    }
  };
  copy(words, model.syn0.data());
  copy(synsets, model.syn0conc.data());
  return rows;
}

}  // namespace

TrainOutcome TrainInProcess(const std::vector<std::string>& args,
                            const std::function<bool(long long, long long)>& poll) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const Settings settings = ReadSettings(static_cast<int>(copies.size()), argv.data());
  // Without an output file the program only builds the vocabulary; here the
  // rows come back in memory, so the checks, and the corpus measured for the
  // workers' parts, are those of a run that trains.
  Settings training = settings;
  if (training.output_file.empty()) training.output_file = "(in memory)";
  ValidateSettings(training);
  CheckOutputPaths(settings);
  CheckCorpus(training);
  CheckMemoryNeeds(training);

  // The program's own lines on standard output follow the package's
  // verbosity: none at -debug 0, where the program still opens its log.
  const bool speaks = settings.debug_mode > 0;
  if (speaks) {
    printf("Starting training using file %s\n", settings.train_file.c_str());
    fflush(stdout);
  }
  Vocabulary words;
  Vocabulary synsets;
  const long long file_size = VocabularyPhase(training, words, synsets, speaks);
  Model model;
  PrepareModel(settings, words, synsets, model);
  Progress progress(settings.alpha, static_cast<long long>(clock()));
  fflush(stdout);
  ChunkHandout chunks;
  PrepareChunks(chunks, file_size, ChunkBytesFor(file_size, settings.num_threads), settings.iter);
  TrainingRun run{&settings, &words, &synsets, &model, &progress, file_size, &chunks};

  // The calling thread polls while the workers train: a failure of one, or
  // an interrupt seen here, stops them all.
  FirstFailure failure;
  const long long planned = settings.iter * words.total + 1;
  // The workers' ends wake the poller, which otherwise sleeps between polls.
  std::mutex mutex;
  std::condition_variable woken;
  long long ended = 0;
  bool stopped = false;
  const auto begin = std::chrono::steady_clock::now();
  RunWorkers(
      run, failure,
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (ended < settings.num_threads && !failure.Stopping()) {
          if (woken.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::no_timeout) continue;
          lock.unlock();
          if (!poll(progress.Words(), planned)) {
            stopped = true;
            failure.RequestStop();
          }
          lock.lock();
        }
      },
      {},
      [&](long long) {
        std::lock_guard<std::mutex> lock(mutex);
        ended++;
        woken.notify_one();
      });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (stopped) return {nullptr, true};
  if (!settings.output_file.empty()) WriteResult(settings, words, synsets, model, progress);
  else CheckVectorsFinite(settings, words, synsets, model);
  TrainOutcome outcome;
  outcome.rows = RowsOfModel(settings, words, synsets, model);
  outcome.words_done = progress.Words();
  outcome.words_planned = planned;
  outcome.seconds = seconds;
  return outcome;
}

}  // namespace lumora::python
