// Times the result file writer against the straightforward way of writing
// the same file (one fprintf per text value, one 4-byte fwrite per binary
// value), and the k-means classes against the plain loops they are defined
// by. Checks that both ways give the same bytes.
//
// Usage: output_bench [--rows N] [--size N] [--runs N] [--dir PATH]
//                     [--kmeans-words N] [--kmeans-classes N] [--kmeans-size N]
// Defaults: 1000000 rows of 300 values, 5 runs each (median reported),
// files under /dev/shm (deleted after each run); k-means on 20000 words of
// 100 values in 100 classes (--kmeans-words 0 skips it).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "output/float_text.h"
#include "output/output.h"
#include "output/plain_word_classes.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

using namespace lumora;

namespace {

// Runs the body once and returns elapsed seconds. The steady clock cannot jump when the system
// time is adjusted, and the std::function call is paid once per timing, not once per value.
double Seconds(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its argument by value because sorting reorders it. The list must not be empty. With an
// even count the two middle times are averaged: 1, 2, 3, 4 gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A 64-bit digest of a file and its size, to compare two ways of writing it
// without keeping both.
struct Digest {
  uint64_t hash = 0;
  uint64_t bytes = 0;
  // Compares the size as well as the hash. The size matters because DigestFile pads the tail with
  // zeros, so a file and the same file with a few extra zero bytes can hash alike.
  bool operator==(const Digest&) const = default;
};

Digest DigestFile(const char* path) {
  Digest d;
  FILE* f = fopen(path, "rb");
  if (!f) return d;
  // 131072 words of 8 bytes, so the file is read 1 MiB at a time.
  std::vector<uint64_t> block(1 << 17);
  size_t got;
  d.hash = 1469598103934665603ull;
  while ((got = fread(block.data(), 1, block.size() * 8, f)) > 0) {
    size_t words = (got + 7) / 8;
    // Clears the unused end of the last word, which would otherwise still hold bytes of the
    // previous block. With 13 bytes read, two words are hashed and the last 3 bytes are zeroed.
    if (got % 8) memset(reinterpret_cast<char*>(block.data()) + got, 0, words * 8 - got);
    // Each step depends on the previous hash, so reordered words change the result. Multiplication
    // carries only upwards; adding the shifted hash brings high bits back down.
    for (size_t i = 0; i < words; i++) d.hash = (d.hash ^ block[i]) * 0x100000001b3ull + (d.hash >> 29);
    d.bytes += got;
  }
  fclose(f);
  return d;
}

// What the writer writes: settings, vocabularies and vectors.
struct Bench {
  Settings settings;
  Vocabulary words;
  // BuildModel leaves this empty, so the rows in the file are exactly the words.
  Vocabulary synsets;
  Model model;
};

// The file written with one library call per value.
void WriteOneCallPerValue(Bench& b) {
  Settings& settings = b.settings;
  Vocabulary& words = b.words;
  Vocabulary& synsets = b.synsets;
  Model& model = b.model;
  FILE* f = fopen(settings.output_file.c_str(), "wb");
  if (!f) {
    printf("cannot create %s\n", settings.output_file.c_str());
    exit(1);
  }
  // The header gives the row count and the values per row.
  fprintf(f, "%lld %lld\n", words.size + synsets.size, settings.layer1_size);
  for (long long r = 0; r < words.size; r++) {
    fprintf(f, "%s ", words.entries[r].text);
    // Rows start layer1_stride floats apart, but only the first layer1_size of each are written;
    // anything between is padding.
    const float* row = model.syn0.data() + r * model.layer1_stride;
    if (settings.binary) {
      for (long long j = 0; j < settings.layer1_size; j++) fwrite(&row[j], sizeof(float), 1, f);
    } else {
      for (long long j = 0; j < settings.layer1_size; j++) fprintf(f, "%lf ", row[j]);
    }
    // Ends the row in both formats, so a binary row is the name, a space, the raw floats and a
    // line feed.
    fprintf(f, "\n");
  }
  fclose(f);
}

// Fresh vocabulary of `words` entries "w0", "w1", ... and a syn0 filled with
// values in [-1, 1), roughly the range of trained vectors.
void BuildModel(Bench& b, long long word_count, long long size) {
  // Drops everything from an earlier build, settings included, so callers must set the output
  // file, format and classes after this call.
  b = Bench();
  Settings& settings = b.settings;
  Vocabulary& words = b.words;
  Model& model = b.model;
  char text[32];
  for (long long i = 0; i < word_count; i++) {
    snprintf(text, sizeof(text), "w%lld", i);
    AddWordToVocab(words, text);
  }
  settings.layer1_size = size;
  model.layer1_size = size;
  model.layer1_stride = RowStride(size);
  model.syn0 = AllocateMatrix(word_count, model.layer1_stride);
  model.syn0conc = AllocateMatrix(0, model.layer1_stride);
  // A fixed start value gives the same matrix on every run, which keeps timings comparable.
  uint64_t state = 1;
  for (long long r = 0; r < word_count; r++)
    for (long long j = 0; j < size; j++) {
      // Unsigned arithmetic wraps modulo 2^64, which the generator relies on.
      state = state * 25214903917ull + 11;
      // The shift keeps the top 24 bits, which a float holds exactly. Dividing by 2^23 gives [0,
      // 2) and subtracting 1 gives [-1, 1): 12582912 becomes 1.5, then 0.5.
      model.syn0.data()[r * model.layer1_stride + j] = static_cast<float>(state >> 40) / 8388608.0f - 1.0f;
    }
}

// The path must equal settings.output_file: the writers take the name from the settings, while
// digests and deletion use the path.
void CompareWriters(Bench& b, const char* label, int runs, const std::string& path) {
  Settings& settings = b.settings;
  Vocabulary& words = b.words;
  Vocabulary& synsets = b.synsets;
  Model& model = b.model;
  std::vector<double> ours, baseline;
  Digest ours_digest, baseline_digest;
  for (int run = 0; run < runs; run++) {
    ours.push_back(Seconds([&] { SaveOutput(settings, words, synsets, model); }));
    // Digesting happens outside the timed body and before the file is deleted. The model does not
    // change between runs, so the first run is enough.
    if (run == 0) ours_digest = DigestFile(path.c_str());
    // Removing the file makes the other writer start from a new one instead of truncating and
    // reusing this one.
    unlink(path.c_str());
    baseline.push_back(Seconds([&] { WriteOneCallPerValue(b); }));
    if (run == 0) baseline_digest = DigestFile(path.c_str());
    unlink(path.c_str());
    printf("  %s run %d: writer %.3f s, one call per value %.3f s\n", label, run + 1, ours.back(), baseline.back());
    fflush(stdout);
  }
  double values = static_cast<double>(words.size) * static_cast<double>(settings.layer1_size);
  double mine = Median(ours), theirs = Median(baseline);
  // The ratio is baseline time over writer time, so above 1 the writer is faster.
  printf("%s: %.1f MB file, writer median %.3f s (%.1f ns/value, %.0f MB/s), one call per value median %.3f s "
         "(%.1f ns/value); ratio %.1fx; bytes %s\n",
         label, ours_digest.bytes / 1e6, mine, mine / values * 1e9, ours_digest.bytes / 1e6 / mine, theirs,
         theirs / values * 1e9, theirs / mine, ours_digest == baseline_digest ? "identical" : "DIFFER");
}

// Formatting alone, into memory, to separate it from the file system.
void CompareFormatting(Bench& b, long long values) {
  // Read as one flat array, ignoring row boundaries, so the count must not exceed the floats
  // allocated.
  const float* syn0 = b.model.syn0.data();
  // Values in [-1, 1) need at most 10 bytes, as in "-1.000000 ", so 12 each is enough; the extra
  // room covers the full size limit passed for the last value.
  std::vector<char> buffer(static_cast<size_t>(values) * 12 + kFloatTextMaxBytes);
  std::vector<double> ours, baseline;
  for (int run = 0; run < 3; run++) {
    ours.push_back(Seconds([&] {
      char* p = buffer.data();
      for (long long i = 0; i < values; i++) p = AppendFloatText(p, syn0[i]);
    }));
    baseline.push_back(Seconds([&] {
      char* p = buffer.data();
      for (long long i = 0; i < values; i++) p += snprintf(p, kFloatTextMaxBytes, "%lf ", syn0[i]);
    }));
  }
  double mine = Median(ours), theirs = Median(baseline);
  printf("formatting %lld values in memory: AppendFloatText %.1f ns/value, snprintf %.1f ns/value; ratio %.1fx\n",
         values, mine / values * 1e9, theirs / values * 1e9, theirs / mine);
}


void CompareClasses(Bench& b, int runs, const std::string& path) {
  Settings& settings = b.settings;
  Vocabulary& words = b.words;
  Vocabulary& synsets = b.synsets;
  Model& model = b.model;
  std::vector<double> ours, plain;
  bool same = true;
  for (int run = 0; run < runs; run++) {
    ours.push_back(Seconds([&] { SaveOutput(settings, words, synsets, model); }));
    // Declared outside the timed body so that the classes outlive it for the comparison below.
    std::vector<int> expected;
    plain.push_back(Seconds([&] { expected = PlainWordClasses(model, words.size, static_cast<int>(settings.classes)); }));
    if (run == 0) {
      FILE* f = fopen(path.c_str(), "rb");
      // One byte more than the 63 characters the scan format allows, for the terminating zero.
      char text[64];
      int cls;
      // Expects one line per word in vocabulary order. A file that cannot be opened, a short or
      // malformed line, or a different class number all count as a difference.
      for (long long w = 0; w < words.size; w++)
        if (!f || fscanf(f, "%63s %d", text, &cls) != 2 || cls != expected[w]) {
          same = false;
          break;
        }
      if (f) fclose(f);
    }
    unlink(path.c_str());
  }
  double mine = Median(ours), theirs = Median(plain);
  printf("k-means %lld words x %lld values x %lld classes: writer median %.3f s, plain loops median %.3f s; "
         "ratio %.1fx; classes %s\n",
         words.size, settings.layer1_size, settings.classes, mine, theirs, theirs / mine, same ? "identical" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = 1000000, size = 300, kmeans_words = 20000, kmeans_classes = 100, kmeans_size = 100;
  int runs = 5;
  std::string dir = "/dev/shm";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    // Also evaluated for --dir, where the number goes unused and the raw argument is taken
    // instead.
    long long value = atoll(argv[i + 1]);
    if (option == "--rows") rows = value;
    else if (option == "--size") size = value;
    else if (option == "--runs") runs = static_cast<int>(value);
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--kmeans-words") kmeans_words = value;
    else if (option == "--kmeans-classes") kmeans_classes = value;
    else if (option == "--kmeans-size") kmeans_size = value;
    else {
      printf("unknown option %s\n", argv[i]);
      return 1;
    }
  }
  // The process id keeps benchmarks running at the same time from sharing a file.
  std::string path = dir + "/lumora_output_bench_" + std::to_string(getpid());

  if (rows > 0) {
    // Scoped to this block so that the large matrix is released before the k-means model is built.
    Bench b;
    BuildModel(b, rows, size);
    b.settings.output_file = path;
    printf("%lld rows of %lld values, %d runs each, file %s\n", rows, size, runs, path.c_str());
    // Capped at ten million values, which keeps the text buffer near 120 MB; smaller models are
    // formatted whole.
    CompareFormatting(b, std::min(rows * size, 10000000LL));
    b.settings.binary = 0;
    CompareWriters(b, "text", runs, path);
    b.settings.binary = 1;
    CompareWriters(b, "binary", runs, path);
  }
  if (kmeans_words > 0) {
    Bench b;
    BuildModel(b, kmeans_words, kmeans_size);
    b.settings.output_file = path;
    // A nonzero class count makes SaveOutput write word classes, which CompareClasses reads back,
    // instead of vectors.
    b.settings.classes = kmeans_classes;
    CompareClasses(b, runs, path);
  }
  return 0;
}
