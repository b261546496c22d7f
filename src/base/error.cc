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

void FailBare(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatList(format, args);
  va_end(args);
  throw Error::Bare(message);
}

void* CheckAllocation(void* p, unsigned long long bytes) {
  if (p == nullptr && bytes != 0) FailBare("Memory allocation failed");
  return p;
}

ErrorVoice TrainerVoice() { return {"ERROR: ", stdout, true}; }

std::string ErrorLine(const Error& error, const ErrorVoice& voice) {
  std::string line;
  if (error.after_open_line()) line += '\n';
  if (!(error.bare() && voice.bare_alone)) line += voice.prefix;
  line += error.what();
  line += '\n';
  return line;
}

int ReportError(const Error& error, const ErrorVoice& voice) {
  fflush(stdout);
  fputs(ErrorLine(error, voice).c_str(), voice.stream);
  fflush(voice.stream);
  return 1;
}

}  // namespace lumora
