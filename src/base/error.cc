#include "base/error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace lumora {

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  throw Error(message);
}

void* CheckAllocation(void* p, unsigned long long bytes) {
  if (p == nullptr && bytes != 0) Fail("Memory allocation failed\n");
  return p;
}

static std::atomic<bool> progress_line_open{false};

void SetProgressLineOpen(bool open) { progress_line_open.store(open, std::memory_order_relaxed); }

int ReportError(const Error& error) {
  if (progress_line_open.exchange(false, std::memory_order_relaxed)) fputc('\n', stdout);
  fputs(error.what(), stdout);
  fflush(stdout);
  return 1;
}

}  // namespace lumora
