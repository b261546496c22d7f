/*
 * Starts one thread per index, runs an optional task on the calling thread, then joins the threads
 * and rethrows the first error. The FirstFailure passed in is the state they share: its mutex
 * guards the error, while parts poll its atomic stop flag without locking.
 */
#include "base/fork_join.h"

#include <pthread.h>

#include <cstring>
#include <vector>

#include "base/error.h"

namespace lumora {

void FirstFailure::Record(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = error;
  }
  RequestStop();
}

bool FirstFailure::Failed() const {
  std::lock_guard lock(mutex_);
  return error_ != nullptr;
}

void FirstFailure::RethrowIfFailed() const {
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    error = error_;
  }
  if (error) std::rethrow_exception(error);
}

namespace {

struct ThreadStart {
  const std::function<void(long long)>* body;
  FirstFailure* failure;
  long long index;
};

void* RunPart(void* argument) {
  const ThreadStart& start = *static_cast<const ThreadStart*>(argument);
  try {
    (*start.body)(start.index);
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it is stored here
    // for ForkJoin to rethrow.
    start.failure->Record(std::current_exception());
  }
  return nullptr;
}

}  // namespace

void ForkJoin(long long n, const std::function<void(long long)>& body, FirstFailure& failure,
              const std::function<void()>& on_caller) {
  std::vector<pthread_t> threads(n > 0 ? static_cast<size_t>(n) : 0);
  // Sized before the loop and not resized, since each thread reads its element through a pointer.
  std::vector<ThreadStart> starts(threads.size());
  long long started = 0;
  int start_error = 0;
  for (; started < n; started++) {
    starts[started] = {&body, &failure, started};
    start_error = pthread_create(&threads[started], nullptr, RunPart, &starts[started]);
    if (start_error != 0) break;
  }
  if (start_error != 0) {
    failure.Record(std::make_exception_ptr(
        Error(Format("cannot start thread %lld: %s", started, strerror(start_error)))));
  } else if (on_caller) {
    try {
      on_caller();
    } catch (...) {
      failure.Record(std::current_exception());
    }
  }
  // Only the first `started` handles are valid: if creating thread 2 fails, threads 0 and 1 are
  // joined.
  for (long long i = 0; i < started; i++) pthread_join(threads[i], nullptr);
  failure.RethrowIfFailed();
}

}  // namespace lumora
