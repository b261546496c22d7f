// Compares AppendFloatText with snprintf("%lf ") on every 32-bit pattern.
// Usage: float_text_check [threads]   (default 8). About 20 minutes on 6 threads,
// nearly all of it printf on the huge values.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "output/float_text.h"

using namespace lumora;

// Splits all 2^32 bit patterns into one contiguous range per thread; the workers share the atomic
// mismatch count and the print lock, and the exit status is 0 only if nothing differed.
int main(int argc, char** argv) {
  int threads = argc > 1 ? atoi(argv[1]) : 8;
  if (threads < 1) threads = 1;
  std::atomic<uint64_t> mismatches{0};
  std::mutex print_lock;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  const uint64_t total = uint64_t{1} << 32;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      uint64_t first = total / threads * t;
      // The division drops a remainder, so the last thread runs on to total: with 6 threads a
      // range holds 715827882 patterns and the last one 4 more.
      uint64_t last = t == threads - 1 ? total : total / threads * (t + 1);
      char fast[kFloatTextMaxBytes];
      char slow[kFloatTextMaxBytes];
      // 64 bits wide, since a 32-bit counter would wrap before reaching 2^32.
      for (uint64_t bits = first; bits < last; bits++) {
        float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
        size_t fast_length = static_cast<size_t>(AppendFloatText(fast, value) - fast);
        int slow_length = snprintf(slow, sizeof(slow), "%lf ", static_cast<double>(value));
        if (fast_length != static_cast<size_t>(slow_length) || memcmp(fast, slow, fast_length) != 0) {
          // The old count is tested, so at most ten mismatches print across all threads.
          if (mismatches++ < 10) {
            std::lock_guard<std::mutex> lock(print_lock);
            printf("0x%08llx: \"%.*s\" against \"%s\"\n", static_cast<unsigned long long>(bits),
                   static_cast<int>(fast_length), fast, slow);
          }
        }
      }
    });
  }
  // Only after the joins is the count final.
  for (std::thread& t : pool) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%llu of %llu floats differ (%d threads, %.1f s)\n", static_cast<unsigned long long>(mismatches.load()),
         static_cast<unsigned long long>(total), threads, seconds);
  return mismatches.load() == 0 ? 0 : 1;
}
