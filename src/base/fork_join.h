#pragma once

// Threads that work together and fail together: each runs its part; the
// first one to throw records its error and tells the others to stop (they
// look at `Stopping()` at their own pace); the thread that started them
// joins them all and rethrows that first error. No thread ever ends the
// process itself.

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace lumora {

struct FirstFailure {
  FirstFailure() = default;
  FirstFailure(const FirstFailure&) = delete;
  FirstFailure& operator=(const FirstFailure&) = delete;

  // Keeps the first error recorded and asks every thread to stop.
  void Record(std::exception_ptr error);
  // Asks every thread to stop without an error (an interrupted run).
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
  bool Failed() const;
  // Rethrows the error recorded, if any.
  void RethrowIfFailed() const;

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::exception_ptr error_;
};

// Runs body(i) for i in [0, n), each on a thread of its own, and
// `on_caller` (when given) on the calling thread meanwhile; joins them all
// and rethrows the first error any of them threw. A thread that cannot be
// started fails the whole with "cannot start thread I: reason", after the
// ones started have been told to stop and have ended.
void ForkJoin(long long n, const std::function<void(long long)>& body, FirstFailure& failure,
              const std::function<void()>& on_caller = {});

}  // namespace lumora
