#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void Fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
  exit(1);
}

void* CheckAllocation(void* p, unsigned long long bytes) {
  if (p == nullptr && bytes != 0) Fatal("Memory allocation failed\n");
  return p;
}
