/*
 * Handles the less common parts of AppendFloatText: very large or non-finite values go through
 * snprintf, and longer integer parts are written two digits at a time from a table of pairs.
 */
#include "output/float_text.h"

#include <cstdio>

namespace lumora {

namespace float_text_detail {

const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* AppendRareFloatText(char* out, float value) {
  int written = snprintf(out, kFloatTextMaxBytes, "%lf ", static_cast<double>(value));
  return out + written;
}

char* AppendLongInteger(char* out, uint64_t n) {
  // Filled from the right; 2^64 - 1 has 20 digits. 12345 stores 45, then 23, then the single 1.
  char digits[20];
  char* p = digits + sizeof(digits);
  while (n >= 100) {
    p -= 2;
    memcpy(p, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    p -= 2;
    memcpy(p, kDigitPairs + 2 * n, 2);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  size_t length = static_cast<size_t>(digits + sizeof(digits) - p);
  memcpy(out, p, length);
  return out + length;
}

}  // namespace float_text_detail

}  // namespace lumora
