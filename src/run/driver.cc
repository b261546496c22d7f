#include "run/driver.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_checks.h"
#include "base/fork_join.h"
#include "base/result_file.h"
#include "base/settings.h"
#include "output/output.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/worker.h"
#include "vocab/tokens.h"
#include "vocab/vocab_build.h"
#include "vocab/vocab_file.h"
#include "vocab/vocab_table.h"

namespace lumora {

void RunWorkers(const TrainingRun& plain, FirstFailure& failure, const std::function<void()>& while_training,
                const std::function<void(long long)>& worker_starts,
                const std::function<void(long long)>& worker_ends) {
  TrainingRun run = plain;
  run.failure = &failure;
  const Settings& settings = *run.settings;
  const AnnotationFinder find_annotations = settings.senses ? FindSenses : FindSynsets;
  const SharedRun* shared = run.shared;
  const long long workers = settings.num_threads;
  // One worker reads a compressed corpus itself, from its start each pass,
  // as it reads a plain one; more take chunks from a reader beside them:
  // the calling thread, or a thread of its own when the calling thread is
  // lent to `while_training`.
  ChunkQueue queue;
  const bool queued = !shared && workers > 1 && CompressionOfFile(settings.train_file) != Compression::kNone;
  if (queued) {
    PrepareChunkQueue(queue, workers);
    run.queue = &queue;
  }
  const auto read_chunks = [&] { ReadQueuedChunks(settings.train_file, settings.iter, queue, failure); };
  const bool reader_apart = queued && while_training;
  try {
    ForkJoin(
        workers + (reader_apart ? 1 : 0),
        [&](long long i) {
          if (i == workers) return read_chunks();
          // Recorded before the worker counts as finished, so that whoever
          // waits for it sees the failure first.
          try {
            if (worker_starts) worker_starts(i);
            RunWorker(run, i, find_annotations);
          } catch (...) {
            failure.Record(std::current_exception());
          }
          if (shared) shared->finish_worker(shared->context);
          if (worker_ends) worker_ends(i);
        },
        failure, queued && !reader_apart ? std::function<void()>(read_chunks) : while_training);
  } catch (const Error& error) {
    throw AfterProgress(*run.progress, error);
  } catch (const std::bad_alloc&) {
    throw AfterProgress(*run.progress, Error::Bare("Memory allocation failed"));
  }
}

// A synset id or sense key with the text of a word gives two rows of one
// name in the vectors file; the format keeps both, and the user is told.
static void WarnOfNameClashes(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets) {
  long long clashes = 0;
  const char* example = nullptr;
  for (long long i = 0; i < synsets.size; i++) {
    if (SearchVocab(words, synsets.entries[i].text) == -1) continue;
    if (clashes++ == 0) example = synsets.entries[i].text;
  }
  if (clashes == 0) return;
  fprintf(stderr,
          "lumora: warning: %lld %s the text of a word (%s, for one); the vectors file holds two rows of each "
          "such name, the word's first\n",
          clashes,
          settings.senses ? (clashes == 1 ? "sense key has" : "sense keys have")
                 : (clashes == 1 ? "synset id has" : "synset ids have"),
          example);
}

// The size of the corpus as the workers will open it; 0 for a compressed
// one, which is not sliced by bytes (its reader hands out chunks) and whose
// compressed size says nothing of its text.
static long long CorpusBytes(const std::string& path) {
  CorpusStream corpus;
  if (!OpenCorpus(&corpus, path.c_str())) FailCorpusNotOpened(path.c_str());
  const long long bytes = corpus.compressed ? 0 : lseek(corpus.fd, 0, SEEK_END);
  CloseCorpus(&corpus);
  return bytes;
}

long long VocabularyPhase(const Settings& settings, Vocabulary& words, Vocabulary& synsets, bool announces) {
  const VocabSettings vocab{settings.min_count, settings.debug_mode, announces};
  long long file_size = 0;
  if (!settings.read_vocab_file.empty()) {
    ReadVocab(settings.read_vocab_file, vocab, words);
    // The corpus is not read yet: a missing one fails here, before the
    // vocabulary is saved.
    file_size = CorpusBytes(settings.train_file);
  } else {
    if (settings.senses) LearnSensesVocabFromTrainFile(settings.train_file, vocab, words, synsets);
    else LearnSynsetsVocabFromTrainFile(settings.train_file, vocab, words, synsets);
    // Only a training run needs the size, and has a regular file to take it
    // of (CheckCorpus); a pipe is read once.
    if (!settings.output_file.empty()) file_size = CorpusBytes(settings.train_file);
  }
  if (!settings.save_vocab_file.empty()) SaveVocab(settings.save_vocab_file, words);
  return file_size;
}

void PrepareModel(const Settings& settings, Vocabulary& words, Vocabulary& synsets, Model& model) {
  if (settings.classes == 0) WarnOfNameClashes(settings, words, synsets);
  fflush(stdout);
  InitExpTable(model);
  InitNet(model, settings, words, synsets);
}

void WriteResult(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets, const Model& model,
                 const Progress& progress) {
  fflush(stdout);
  try {
    CheckVectorsFinite(settings, words, synsets, model);
    SaveOutput(settings, words, synsets, model);
  } catch (const Error& error) {
    throw AfterProgress(progress, error);
  }
}

// 15970055 as "15,970,055".
static std::string WithCommas(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value), text;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return value < 0 ? "-" + text : text;
}

// What the run will do, on standard error beside the start line (standard
// output keeps its fixed form).
static void SayWhatRunDoes(const Settings& settings) {
  if (settings.debug_mode < 1 || settings.train_file.empty()) return;
  if (!settings.output_file.empty()) {
    fprintf(stderr, "lumora: training on %d %s; the %s go to %s\n", settings.num_threads,
            settings.num_threads == 1 ? "thread" : "threads", settings.classes > 0 ? "word classes" : "vectors",
            Printable(settings.output_file).c_str());
  } else if (!settings.save_vocab_file.empty()) {
    fprintf(stderr, "lumora: no -output: the run ends after the vocabulary, which goes to %s\n",
            Printable(settings.save_vocab_file).c_str());
  } else {
    fprintf(stderr, "lumora: no -output and no -save-vocab: the run ends after the vocabulary\n");
  }
}

// The closing line of a training run: how much, how fast, and what it wrote.
static void SayWhatRunDid(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets,
                          long long trained, double seconds, bool line_open) {
  if (settings.debug_mode < 1) return;
  // On a terminal the progress line was left open: end it first.
  if (line_open && isatty(1) && isatty(2)) fputc('\n', stderr);
  std::string wrote = Printable(settings.output_file);
  char rows[128];
  if (settings.classes > 0)
    snprintf(rows, sizeof(rows), " (%s words in %lld classes)", WithCommas(words.size).c_str(), settings.classes);
  else
    snprintf(rows, sizeof(rows), " (%s rows of %lld)", WithCommas(words.size + synsets.size).c_str(),
             settings.layer1_size);
  wrote += rows;
  if (!settings.save_vocab_file.empty()) wrote += " and " + Printable(settings.save_vocab_file);
  const double rate = seconds > 0 ? trained / seconds : 0;
  fprintf(stderr, "lumora: trained %s words in %.1f s (%.1fk words/s); wrote %s\n", WithCommas(trained).c_str(),
          seconds, rate / 1000, wrote.c_str());
}

// The end of a run without training.
static void SayWhatVocabularyRunDid(const Settings& settings, const Vocabulary& words) {
  if (settings.save_vocab_file.empty()) {
    fprintf(stderr,
            "lumora: warning: nothing was written: name a file with -output (the vectors) or -save-vocab (the "
            "vocabulary)\n");
  } else if (settings.debug_mode >= 1) {
    fprintf(stderr, "lumora: wrote %s (%s words)\n", Printable(settings.save_vocab_file).c_str(),
            WithCommas(words.size).c_str());
  }
}

void RunPhases(const Settings& settings, const PhaseHooks& hooks) {
  if (hooks.speaks && settings.train_file.empty()) fputs("lumora: -train FILE is required\n", stderr);
  if (hooks.speaks) printf("Starting training using file %s\n", settings.train_file.c_str());
  fflush(stdout);  // every phase may take long: a log shows where the run is
  if (hooks.speaks) SayWhatRunDoes(settings);
  Vocabulary words;
  Vocabulary synsets;  // synsets or senses
  const long long file_size =
      hooks.vocabulary ? hooks.vocabulary(words, synsets) : VocabularyPhase(settings, words, synsets);
  if (settings.output_file.empty()) {
    if (hooks.speaks) SayWhatVocabularyRunDid(settings, words);
    return;
  }
  Model model;
  PrepareModel(settings, words, synsets, model);
  ChunkHandout chunks;
  const SharedRun* shared = hooks.share ? hooks.share(model, words, file_size, chunks) : nullptr;
  if (!shared) PrepareChunks(chunks, file_size, ChunkBytesFor(file_size, settings.num_threads), settings.iter);
  Progress progress(settings.alpha, static_cast<long long>(clock()));
  fflush(stdout);
  TrainingRun run{&settings, &words, &synsets, &model, &progress, file_size, &chunks, shared};
  const auto begin = std::chrono::steady_clock::now();
  FirstFailure own_failure;
  FirstFailure& failure = hooks.failure ? *hooks.failure : own_failure;
  RunWorkers(run, failure, hooks.while_training, hooks.worker_starts);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (hooks.after_training) hooks.after_training(seconds, progress);
  if (!hooks.writes_result) return;
  WriteResult(settings, words, synsets, model, progress);
  // A shared run's workers report their words elsewhere; each word is read
  // once per pass over all processes.
  const long long trained = shared ? settings.iter * words.total : progress.Words();
  if (hooks.speaks) SayWhatRunDid(settings, words, synsets, trained, seconds, progress.LineOpen());
}

}  // namespace lumora
