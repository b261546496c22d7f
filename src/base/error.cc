/*
 * Formats messages, throws them as Error, and turns a caught Error into the text a program prints
 * and its exit status. Format, Fail and FailBare share FormatList, and ReportError prints what
 * ErrorLine composes. The rest decodes UTF-8, on which Printable builds to escape names; Fail does
 * not escape its arguments, so a caller passes names through Printable first.
 */
#include "base/error.h"

#include <cstdarg>
#include <cstdio>

namespace lumora {

static std::string FormatList(const char* format, va_list args) {
  // Measuring uses up args, so the second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is for the final NUL, which lands on the string's own terminator. A negative
  // length, a formatting error, leaves the text empty.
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
  // Null for zero bytes is let through, since malloc(0) may return it.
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
  // Output still buffered must come before the message when the voice uses another stream.
  fflush(stdout);
  fputs(ErrorLine(error, voice).c_str(), voice.stream);
  fflush(voice.stream);
  return 1;
}

}  // namespace lumora

namespace lumora {

// Needs at < text.size(); *code_point is set only on success.
size_t DecodeUtf8(std::string_view text, size_t at, unsigned* code_point) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  size_t length;
  unsigned min;
  if (c < 0x80) {
    *code_point = c;
    return 1;
  }
  // 0xc0 and 0xc1 are left out because they could start only overlong forms.
  if (c >= 0xc2 && c <= 0xdf) length = 2, min = 0x80;
  else if (c >= 0xe0 && c <= 0xef) length = 3, min = 0x800;
  else if (c >= 0xf0 && c <= 0xf4) length = 4, min = 0x10000;
  else return 0;
  if (at + length > text.size()) return 0;
  // Keeps the lead byte's payload: for c3 a9 the mask is 0x1f, giving 3, and then 3 << 6 | 0x29 =
  // 0xe9.
  unsigned value = c & (0x7f >> length);
  for (size_t k = 1; k < length; k++) {
    unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return 0;
    value = value << 6 | (next & 0x3f);
  }
  // The minimum refuses overlong forms: e0 80 80 decodes to 0, below 0x800.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code_point = value;
  return length;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    unsigned code_point;
    size_t length = DecodeUtf8(text, at, &code_point);
    // A bad byte is escaped alone and the scan moves on by one, so a valid sequence right after it
    // is kept.
    if (length == 0 || c < 0x20 || c == 0x7f) {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
      at++;
    } else if (c == '\\') {
      out += "\\\\";
      at++;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace lumora
