// The vocabulary pass over one corpus with each block scanner this processor
// runs (64-byte AVX-512BW, 32-byte AVX2) and with the byte-wise scanner
// alone, alternating, in one process: medians and ratios. The pass is timed
// from opening the corpus to the sorted vocabularies, and every variant must
// find the same vocabulary.
//
//   vocab_scan_bench CORPUS [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vocab/vocab_build.h"
#include "vocab/vocab_table.h"

using namespace lumora;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int saved_stdout = -1;

// One pass; returns seconds, the entries kept and a digest of them.
double Pass(const std::string& corpus, const VocabSettings& settings, BlockScan scan, long long* kept, long long* total, unsigned long long* digest) {
  Vocabulary words, keys;
  fflush(stdout);
  FILE* quiet = freopen("/dev/null", "w", stdout);  // the pass's own messages
  auto t = std::chrono::steady_clock::now();
  LearnSynsetsVocabFromTrainFile(corpus, settings, words, keys, scan);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  fflush(stdout);
  if (quiet) dup2(saved_stdout, 1);
  unsigned long long h = static_cast<unsigned long long>(words.total);
  for (long long i = 0; i < words.size; i++) h = h * 1000003 + TextHash(words.entries[i].text) + words.entries[i].count;
  *digest = h;
  *kept = words.size;
  *total = words.total;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: vocab_scan_bench CORPUS [runs]\n");
    return 2;
  }
  int runs = argc > 2 ? atoi(argv[2]) : 7;
  const std::string corpus = argv[1];
  VocabSettings settings;
  settings.debug_mode = 0;
  saved_stdout = dup(1);
  const BlockScan scans[] = {BlockScan::kBest, BlockScan::k32, BlockScan::kBytes};
  const char* names[] = {"widest block scanner", "32-byte block scanner", "byte-wise scanner"};
  std::vector<double> times[3];
  unsigned long long digests[3] = {};
  unsigned long long first = 0;
  long long kept = 0, total = 0;
  Pass(corpus, settings, BlockScan::kBest, &kept, &total, &first);  // warms the page cache
  for (int r = 0; r < runs; r++)
    for (int s = 0; s < 3; s++) times[s].push_back(Pass(corpus, settings, scans[s], &kept, &total, &digests[s]));
  printf("vocabulary pass over %s (%lld words counted in kept entries, %lld entries kept), medians of %d "
         "alternating runs\n",
         argv[1], total, kept, runs);
  const double bytes = Median(times[2]);
  for (int s = 0; s < 3; s++)
    printf("  %-22s %7.3f s   %.2fx the byte-wise   same vocabulary: %s\n", names[s], Median(times[s]),
           bytes / Median(times[s]), digests[s] == first ? "yes" : "NO");
  return 0;
}
