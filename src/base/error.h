#pragma once

// Failures travel as one exception type to the program's entry points.
// Library code never ends the process itself (so tests, and callers that
// embed the library, see failures in-process); each program's `main` prints
// the message after its own prefix and returns exit status 1. Threads that
// fail hand their error to the thread that joins them (base/fork_join.h).

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora {

// A run that cannot go on. The message is the text the user sees, without
// the program's prefix and without the final line feed (it may hold a
// second line).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}

  // A fixed text of the trainer ("Memory allocation failed", "Argument
  // missing for -size"), which it prints without its "ERROR: " prefix.
  static Error Bare(const std::string& message) {
    Error error(message);
    error.bare_ = true;
    return error;
  }
  bool bare() const { return bare_; }

  // The same failure met while a progress line (rewritten in place, with no
  // line feed) is the last thing on the terminal: the message starts on a
  // line of its own.
  Error AfterOpenLine() const {
    Error error = *this;
    error.after_open_line_ = true;
    return error;
  }
  bool after_open_line() const { return after_open_line_; }

 private:
  bool bare_ = false;
  bool after_open_line_ = false;
};

// The printf-formatted text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Throws an Error with the printf-formatted message (no line feed at its end).
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for the trainer's fixed texts, printed without its prefix.
[[noreturn]] void FailBare(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The length of the UTF-8 sequence that starts text[at], with its code point
// in *code_point; 0 when the bytes there are not UTF-8 (overlong forms,
// surrogates and values past U+10FFFF count as not).
size_t DecodeUtf8(std::string_view text, size_t at, unsigned* code_point);

// The text with control bytes, DEL and bytes that are not UTF-8 written as
// \xNN (and a backslash as \\), fit to be echoed in a message: a name from
// a binary file must not drive the user's terminal.
std::string Printable(std::string_view text);

// Returns p, or fails with "Memory allocation failed" when p is null and
// bytes is not zero.
void* CheckAllocation(void* p, unsigned long long bytes);

// How a program prints a failure: `prefix` before the message ("ERROR: "
// for the trainer, "lumora-annotate: " ...) and the stream it goes to.
// `bare_alone`: the trainer's fixed texts go without the prefix; every
// other program names itself on every line.
struct ErrorVoice {
  const char* prefix;
  FILE* stream;
  bool bare_alone = false;
};

// The trainer's: "ERROR: " on standard output.
ErrorVoice TrainerVoice();

// The line(s) a program prints for `error`, line feed included.
std::string ErrorLine(const Error& error, const ErrorVoice& voice);

// Prints the error in the program's voice, flushes and returns 1.
int ReportError(const Error& error, const ErrorVoice& voice);

// Runs `body` and returns the exit status of an entry point: 0, or 1 after
// the message of a failure (memory that the standard library could not get
// counts as one) has been printed.
template <typename Body>
int ExitStatusOf(Body&& body, const ErrorVoice& voice) {
  try {
    body();
    return 0;
  } catch (const Error& error) {
    return ReportError(error, voice);
  } catch (const std::bad_alloc&) {
    return ReportError(Error::Bare("Memory allocation failed"), voice);
  }
}
template <typename Body>
int ExitStatusOf(Body&& body) {
  return ExitStatusOf(static_cast<Body&&>(body), TrainerVoice());
}

}  // namespace lumora
