// Time to Huffman-code a word-like vocabulary.
//
//   huffman_bench [entries] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vocab/huffman.h"
#include "vocab/vocab_table.h"

using namespace lumora;

// Fills one vocabulary with n distinct words, then times repeated CreateBinaryTree calls on it,
// leaving the filling outside the clock, and reports the median and the code lengths.
int main(int argc, char** argv) {
  long long n = argc > 1 ? atoll(argv[1]) : 1'000'000;
  int runs = argc > 2 ? atoi(argv[2]) : 7;
  Vocabulary vocabulary;
  for (long long r = 0; r < n; r++) {
    int index = AddWordToVocab(vocabulary, ("w" + std::to_string(r)).c_str());
    // Counts fall from 60000005 at r = 0 to 65 at r = 999999; the added 5 keeps every count at 5
    // or more.
    vocabulary.entries[index].count = static_cast<long long>(6e7 / (r + 1)) + 5;  // Zipf-like, as from ~1e9 words
  }

  std::vector<double> times;
  for (int r = 0; r < runs; r++) {
    auto t = std::chrono::steady_clock::now();
    CreateBinaryTree(vocabulary, /*hs=*/1);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  // Sorted so that the middle element is the median; 7 runs give times[3].
  std::sort(times.begin(), times.end());
  int longest = 0;
  double mean = 0;
  // Each entry weighs the same in the mean, whatever its count.
  for (long long r = 0; r < n; r++) {
    longest = std::max(longest, static_cast<int>(vocabulary.entries[r].code_length));
    mean += vocabulary.entries[r].code_length;
  }
  printf("Huffman coding, %lld entries, %d runs: median %.1f ms (%.1f ns per entry); longest code %d, mean %.2f\n",
         n, runs, times[times.size() / 2], times[times.size() / 2] * 1e6 / static_cast<double>(n), longest,
         mean / static_cast<double>(n));
  return 0;
}
