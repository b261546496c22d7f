#include "cli/run.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "vocab/vocab_build.h"
#include "vocab/vocab_file.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Refuses two file options that name one file where the run would destroy
// or misread one of them. Reading and saving one vocabulary file stays
// allowed: the new file replaces the old one only once it is complete.
static void CheckDistinctFiles(const Settings& settings) {
  struct Named {
    const char* option;
    const char* path;
  };
  const Named train{"-train", settings.train_file.c_str()}, output{"-output", settings.output_file.c_str()},
      save{"-save-vocab", settings.save_vocab_file.c_str()}, read{"-read-vocab", settings.read_vocab_file.c_str()};
  struct Pair {
    Named a, b;
    const char* why;
  } pairs[] = {
      {output, train, "the result would overwrite the corpus"},
      {save, train, "the vocabulary would overwrite the corpus"},
      {output, save, "the result would overwrite the vocabulary"},
      {output, read, "the result would overwrite the vocabulary"},
      {read, train, "the corpus would be read as a vocabulary"},
  };
  for (const Pair& p : pairs) {
    if (!p.a.path[0] || !p.b.path[0]) continue;
    if (SameFile(p.a.path, p.b.path))
      Fail("%s %s and %s %s are the same file: %s", p.a.option, p.a.path, p.b.option, p.b.path, p.why);
  }
}

void CheckOutputPaths(const Settings& settings) {
  CheckDistinctFiles(settings);
  if (!settings.output_file.empty()) CheckCreatable(settings.output_file, "output file");
  if (!settings.save_vocab_file.empty()) CheckCreatable(settings.save_vocab_file, "vocabulary file");
}

// Bytes this process can have: the machine's memory and swap, or less when
// an address-space or data limit says so.
static double AvailableMemoryBytes() {
  struct sysinfo info;
  double available = 1e30;
  if (sysinfo(&info) == 0)
    available = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) * info.mem_unit;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      available = std::min(available, static_cast<double>(limit.rlim_cur));
  }
  return available;
}

static std::string FormatBytes(double bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 6) {
    bytes /= 1000;
    unit++;
  }
  char text[64];
  snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

void CheckMemoryNeeds(const Settings& settings) {
  if (settings.output_file.empty()) return;
  const long long layer1_size = settings.layer1_size;
  const int hs = settings.hs, negative = settings.negative, num_threads = settings.num_threads;
  const long long classes = settings.classes;
  const double row = static_cast<double>(RowStride(layer1_size)) * sizeof(float);
  // What every training run holds whatever its vocabulary: the matrices'
  // row of "</s>" at least, the sampling tables' bucket indexes.
  double fixed = row * (1 + (hs != 0) + (negative > 0));
  if (negative > 0) fixed += 2.0 * (kSamplingBuckets + 1) * sizeof(int);
  const double workers = static_cast<double>(num_threads) * (WorkerMemoryBytes(layer1_size) + sizeof(pthread_t));
  // The clustering's centroids twice (plain and packed), rounded up to
  // whole blocks of classes, and a count per class.
  const double clustering =
      classes > 0 ? static_cast<double>(classes + 32) * (2.0 * layer1_size * sizeof(float) + sizeof(int)) : 0;
  const double needed = fixed + workers + clustering;
  const double available = AvailableMemoryBytes();
  if (needed <= available) return;
  char what[128];
  if (clustering >= workers && clustering >= fixed)
    snprintf(what, sizeof(what), "-classes %lld with -size %lld", classes, layer1_size);
  else if (workers >= fixed)
    snprintf(what, sizeof(what), "-threads %d with -size %lld", num_threads, layer1_size);
  else
    snprintf(what, sizeof(what), "-size %lld", layer1_size);
  Fail("%s needs at least %s of memory, more than the %s this process can have", what,
        FormatBytes(needed).c_str(), FormatBytes(available).c_str());
}

void RunWorkers(const TrainingRun& plain, FirstFailure& failure, const std::function<void()>& while_training,
                const std::function<void(long long)>& worker_starts) {
  TrainingRun run = plain;
  run.failure = &failure;
  const AnnotationFinder find_annotations = run.settings->senses ? FindSenses : FindSynsets;
  const SharedRun* shared = run.shared;
  try {
    ForkJoin(
        run.settings->num_threads,
        [&](long long i) {
          // Recorded before the worker counts as finished, so that whoever
          // waits for it sees the failure first.
          try {
            if (worker_starts) worker_starts(i);
            RunWorker(run, i, find_annotations);
          } catch (...) {
            failure.Record(std::current_exception());
          }
          if (shared) shared->finish_worker(shared->context);
        },
        failure, while_training);
  } catch (const Error& error) {
    throw AfterProgress(*run.progress, error);
  }
}

namespace {

// How to undo each compression, for the message that refuses it.
const char* DecompressCommand(Compression compression) {
  switch (compression) {
    case Compression::kGzip: return "gunzip -k";
    case Compression::kBzip2: return "bunzip2 -k";
    case Compression::kXz: return "unxz -k";
    case Compression::kZstd: return "unzstd";
    case Compression::kNone: break;
  }
  return "";
}

}  // namespace

void CheckCorpus(const Settings& settings) {
  const char* train_file = settings.train_file.c_str();
  struct stat status;
  if (!train_file[0] || stat(train_file, &status) != 0 || S_ISDIR(status.st_mode)) return;  // the pass reports it
  if (!S_ISREG(status.st_mode)) {
    // A stream is fine for building a vocabulary, which reads it once.
    if (!settings.output_file.empty())
      Fail("the training file %s is not a regular file (a pipe or a device): training reads it again, in "
           "slices, after the vocabulary; save it to a file first",
           train_file);
    return;
  }
  Compression compression = CompressionOfFile(train_file);
  if (compression != Compression::kNone)
    Fail("the training file %s is %s-compressed; lumora reads plain text: decompress it first (%s %s)", train_file,
         CompressionName(compression), DecompressCommand(compression), train_file);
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

long long VocabularyPhase(const Settings& settings, Vocabulary& words, Vocabulary& synsets) {
  long long file_size;
  if (!settings.read_vocab_file.empty()) file_size = ReadVocab(settings, words);
  else if (settings.senses) file_size = LearnSensesVocabFromTrainFile(settings, words, synsets);
  else file_size = LearnSynsetsVocabFromTrainFile(settings, words, synsets);
  if (!settings.save_vocab_file.empty()) SaveVocab(settings, words);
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

void TrainModel(const Settings& settings) {
  printf("Starting training using file %s\n", settings.train_file.c_str());
  fflush(stdout);  // every phase may take long: a log shows where the run is
  Vocabulary words;
  Vocabulary synsets;  // synsets or senses
  long long file_size = VocabularyPhase(settings, words, synsets);
  if (settings.output_file.empty()) return;
  Model model;
  PrepareModel(settings, words, synsets, model);
  Progress progress(settings.alpha, static_cast<long long>(clock()));
  fflush(stdout);
  ChunkHandout chunks;
  PrepareChunks(chunks, file_size, ChunkBytesFor(file_size, settings.num_threads), settings.iter);
  const TrainingRun run{&settings, &words, &synsets, &model, &progress, file_size, &chunks};
  FirstFailure failure;
  RunWorkers(run, failure);
  WriteResult(settings, words, synsets, model, progress);
}

}  // namespace lumora
