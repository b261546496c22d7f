#pragma once

// What the training workers share besides the matrices: the learning rate
// they all use and lower, the count of words they have got through, the
// time training started, and whether a progress line (rewritten in place,
// without a line feed) is the last thing on standard output, so that a
// failure's message starts on a line of its own. Every access is a relaxed atomic one: a worker may
// see another's latest value a little late, which the schedule allows.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "base/error.h"

namespace lumora {

class Progress {
 public:
  Progress(float starting_alpha, long long start_clock)
      : alpha_(starting_alpha), start_(start_clock), wall_start_(std::chrono::steady_clock::now()),
        terminal_(isatty(1) == 1) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  float Alpha() const { return std::atomic_ref<const float>(alpha_).load(std::memory_order_relaxed); }
  void SetAlpha(float alpha) { std::atomic_ref<float>(alpha_).store(alpha, std::memory_order_relaxed); }

  // Adds `words` to the shared count and returns the count with them.
  long long AddWords(long long words) {
    return std::atomic_ref<long long>(word_count_actual_).fetch_add(words, std::memory_order_relaxed) + words;
  }
  long long Words() const {
    return std::atomic_ref<const long long>(word_count_actual_).load(std::memory_order_relaxed);
  }

  // clock() when training started.
  long long Start() const { return start_; }

  // Wall time since training started, in seconds.
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  }
  // Standard output was a terminal when training started: the progress line
  // may say more there, for a reader rather than a log.
  bool Terminal() const { return terminal_; }

  void SetLineOpen() { std::atomic_ref<bool>(line_open_).store(true, std::memory_order_relaxed); }
  bool LineOpen() const { return std::atomic_ref<const bool>(line_open_).load(std::memory_order_relaxed); }

 private:
  alignas(64) float alpha_;
  long long word_count_actual_ = 0;
  const long long start_;
  const std::chrono::steady_clock::time_point wall_start_;
  const bool terminal_;
  bool line_open_ = false;
};

// `error` as it is reported after training has run: on a line of its own
// when a progress line is open.
inline Error AfterProgress(const Progress& progress, const Error& error) {
  return progress.LineOpen() ? error.AfterOpenLine() : error;
}

}  // namespace lumora
