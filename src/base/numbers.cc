#include "base/numbers.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <string>

namespace lumora {

bool ParseWholeNumber(std::string_view text, long long* value) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  // Accumulated as a negative number, which reaches one further than a
  // positive one.
  long long result = 0;
  for (; at < text.size(); at++) {
    char c = text[at];
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    if (result < (LLONG_MIN + digit) / 10) return false;
    result = result * 10 - digit;
  }
  if (!negative && result == LLONG_MIN) return false;
  *value = negative ? result : -result;
  return true;
}

bool ParseRealNumber(std::string_view text, double* value) {
  // The form is checked here; strtod then does the rounding, which it does
  // right.
  size_t at = 0, digits = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++, digits++;
  if (at < text.size() && text[at] == '.') {
    at++;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++, digits++;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    at++;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
    size_t exponent_digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++, exponent_digits++;
    if (exponent_digits == 0) return false;
  }
  if (at != text.size()) return false;
  std::string copy(text);
  errno = 0;
  double result = strtod(copy.c_str(), nullptr);
  // ERANGE with a tiny result is an underflow, which keeps its rounded value.
  if (!std::isfinite(result) || (errno == ERANGE && std::fabs(result) > 1)) return false;
  *value = result;
  return true;
}

}  // namespace lumora
