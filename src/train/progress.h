#pragma once

// What the training workers share besides the matrices: the learning rate
// they all use and lower, the count of words they have got through, and the
// time training started. Every access is a relaxed atomic one: a worker may
// see another's latest value a little late, which the schedule allows.

#include <atomic>

namespace lumora {

class Progress {
 public:
  Progress(float starting_alpha, long long start_clock) : alpha_(starting_alpha), start_(start_clock) {}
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

 private:
  alignas(64) float alpha_;
  long long word_count_actual_ = 0;
  const long long start_;
};

}  // namespace lumora
