// The vocabulary pass over one corpus with each block scanner this processor
// runs (64-byte AVX-512BW, 32-byte AVX2) and with the byte-wise scanner
// alone, alternating, in one process: medians and ratios. The pass is timed
// from opening the corpus to the sorted vocabularies, and every variant must
// find the same vocabulary.
//
//   vocab_scan_bench CORPUS [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "vocab/vocab_build.h"
#include "vocab/vocab_table.h"

using namespace lumora;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int saved_stdout = -1;
long long kept = 0;

// One pass; returns seconds and a digest of the kept vocabulary.
double Pass(BlockScan scan, unsigned long long* digest) {
  // Fresh arrays of the default size, as at start-up (the sort shrinks them).
  vocab_max_size = synsets_vocab_max_size = 1000;
  vocab = static_cast<vocab_entry*>(realloc(vocab, vocab_max_size * sizeof(vocab_entry)));
  synsets_vocab = static_cast<vocab_entry*>(realloc(synsets_vocab, synsets_vocab_max_size * sizeof(vocab_entry)));
  min_reduce = syn_min_reduce = 1;
  block_scan = scan;
  fflush(stdout);
  FILE* quiet = freopen("/dev/null", "w", stdout);  // the pass's own messages
  auto t = std::chrono::steady_clock::now();
  LearnSynsetsVocabFromTrainFile();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  fflush(stdout);
  if (quiet) dup2(saved_stdout, 1);
  kept = vocab_size;
  unsigned long long h = static_cast<unsigned long long>(train_words);
  for (long long i = 0; i < vocab_size; i++) h = h * 1000003 + TextHash(vocab[i].text) + vocab[i].count;
  *digest = h;
  // The pass allocates texts and codes per entry; a run frees them at exit.
  for (long long i = 0; i < vocab_size; i++) {
    free(vocab[i].text);
    free(vocab[i].code_bits);
    free(vocab[i].path_nodes);
  }
  vocab_size = 0;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: vocab_scan_bench CORPUS [runs]\n");
    return 2;
  }
  int runs = argc > 2 ? atoi(argv[2]) : 7;
  ResetSettings();
  snprintf(train_file, sizeof train_file, "%s", argv[1]);
  debug_mode = 0;
  AllocateVocabularies();
  saved_stdout = dup(1);
  const BlockScan scans[] = {BlockScan::kBest, BlockScan::k32, BlockScan::kBytes};
  const char* names[] = {"widest block scanner", "32-byte block scanner", "byte-wise scanner"};
  std::vector<double> times[3];
  unsigned long long digests[3] = {};
  unsigned long long first = 0;
  Pass(BlockScan::kBest, &first);  // warms the page cache
  for (int r = 0; r < runs; r++)
    for (int s = 0; s < 3; s++) times[s].push_back(Pass(scans[s], &digests[s]));
  printf("vocabulary pass over %s (%lld words counted in kept entries, %lld entries kept), medians of %d alternating runs\n", argv[1],
         train_words, kept, runs);
  const double bytes = Median(times[2]);
  for (int s = 0; s < 3; s++)
    printf("  %-22s %7.3f s   %.2fx the byte-wise   same vocabulary: %s\n", names[s], Median(times[s]),
           bytes / Median(times[s]), digests[s] == first ? "yes" : "NO");
  return 0;
}
