/*
 * Both ways of stopping share one exit path: a failed allocation goes through Fatal, so the hook
 * runs for it too.
 */
#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void (*fatal_exit)() = nullptr;

void Fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
  if (fatal_exit) fatal_exit();
  exit(1);
}

void* CheckAllocation(void* p, unsigned long long bytes) {
  if (p == nullptr && bytes != 0) Fatal("Memory allocation failed\n");
  return p;
}
