#pragma once

// When set, Fatal calls it after the message is out, before ending the
// process itself: an MPI run ends all its ranks there.
extern void (*fatal_exit)();

// Prints one line (the format supplies its own line feed) on standard output,
// flushes it and ends the process with exit status 1.
[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns p, or stops with "Memory allocation failed" when p is null and
// bytes is not zero.
void* CheckAllocation(void* p, unsigned long long bytes);
