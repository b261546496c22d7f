#pragma once

// Failures travel as one exception type to the program's entry points, which
// print the message on standard output and end with exit status 1. Library
// code never ends the process itself, so tests can check failures in-process.

#include <new>
#include <stdexcept>
#include <string>

namespace lumora {

// A run that cannot go on. The message is the whole line the user sees,
// its line feed included.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The printf-formatted text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Throws an Error with the printf-formatted message (the format supplies
// its own line feed).
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns p, or fails with "Memory allocation failed" when p is null and
// bytes is not zero.
void* CheckAllocation(void* p, unsigned long long bytes);

// What an entry point does with an Error: prints its message on standard
// output, flushes it and returns the exit status (1). A message that follows
// a progress line (rewritten in place, without a line feed) starts with one.
int ReportError(const Error& error);

// Runs `body` and returns the exit status of an entry point: 0, or 1 after
// the message of a failure (memory that the standard library could not get
// counts as one) has been printed.
template <typename Body>
int ExitStatusOf(Body&& body) {
  try {
    body();
    return 0;
  } catch (const Error& error) {
    return ReportError(error);
  } catch (const std::bad_alloc&) {
    return ReportError(Error("Memory allocation failed\n"));
  }
}

}  // namespace lumora
