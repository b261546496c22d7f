#include "base/error.h"

#include <cstdarg>
#include <cstdio>

namespace lumora {

static std::string FormatList(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatList(format, args);
  va_end(args);
  throw Error(message);
}

void* CheckAllocation(void* p, unsigned long long bytes) {
  if (p == nullptr && bytes != 0) Fail("Memory allocation failed\n");
  return p;
}

int ReportError(const Error& error) {
  fputs(error.what(), stdout);
  fflush(stdout);
  return 1;
}

}  // namespace lumora
