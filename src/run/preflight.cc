#include "run/preflight.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/file_checks.h"
#include "train/model.h"
#include "train/worker.h"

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
      save{"-save-vocab", settings.save_vocab_file.c_str()}, read{"-read-vocab", settings.read_vocab_file.c_str()},
      rows{"-save-output", settings.save_output_file.c_str()};
  struct Pair {
    Named a, b;
    const char* why;
  } pairs[] = {
      {output, train, "the result would overwrite the corpus"},
      {save, train, "the vocabulary would overwrite the corpus"},
      {output, save, "the result would overwrite the vocabulary"},
      {output, read, "the result would overwrite the vocabulary"},
      {read, train, "the corpus would be read as a vocabulary"},
      {rows, train, "the output rows would overwrite the corpus"},
      {rows, output, "the output rows would overwrite the vectors"},
      {rows, save, "the output rows would overwrite the vocabulary"},
      {rows, read, "the output rows would overwrite the vocabulary"},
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
  if (!settings.save_output_file.empty() && !settings.output_file.empty())
    CheckCreatable(settings.save_output_file, "output rows file");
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

#ifdef LUMORA_MPI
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
#endif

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
#ifdef LUMORA_MPI
  // The ranks split the corpus by byte ranges, which a compressed text does
  // not have.
  Compression compression = CompressionOfFile(train_file);
  if (compression != Compression::kNone)
    Fail("the training file %s is %s-compressed; the MPI build reads plain text: decompress it first (%s %s)",
         train_file, CompressionName(compression), DecompressCommand(compression), train_file);
#endif
}

}  // namespace lumora
