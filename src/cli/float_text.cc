#include "cli/float_text.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Floats with a biased exponent from here on are NaN, infinities or at least
// 2^40 (integers whose text is long and rare in a vector file): printf does them.
constexpr uint32_t kFirstSlowExponent = 150 + 40;

char* AppendInteger(char* out, uint64_t n) {
  if (n < 10) {
    *out++ = static_cast<char>('0' + n);
    return out;
  }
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

}  // namespace

char* AppendFloatText(char* out, float value) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t biased = (bits >> 23) & 0xFF;
  if (biased >= kFirstSlowExponent) {
    int written = snprintf(out, FLOAT_TEXT_MAX_BYTES, "%lf ", static_cast<double>(value));
    return out + written;
  }
  if (bits >> 31) *out++ = '-';
  // |value| = mantissa * 2^exponent exactly.
  uint64_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = static_cast<int>(biased) - 150;
  }
  uint64_t whole;
  uint64_t micros;
  if (exponent >= 0) {
    // An integer below 2^64: no fraction at all.
    whole = mantissa << exponent;
    micros = 0;
  } else {
    // |value| * 10^6 = mantissa * 10^6 / 2^shift, below 2^44 / 2^shift.
    int shift = -exponent;
    if (shift > 44) {
      // Below half a unit of the last decimal: it rounds to zero.
      whole = micros = 0;
    } else {
      uint64_t scaled = mantissa * 1000000;
      uint64_t rounded = scaled >> shift;
      uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
      uint64_t half = uint64_t{1} << (shift - 1);
      if (rest > half || (rest == half && (rounded & 1))) rounded++;
      whole = rounded / 1000000;
      micros = rounded % 1000000;
    }
  }
  out = AppendInteger(out, whole);
  uint32_t m = static_cast<uint32_t>(micros);
  out[0] = '.';
  memcpy(out + 1, kDigitPairs + 2 * (m / 10000), 2);
  memcpy(out + 3, kDigitPairs + 2 * (m / 100 % 100), 2);
  memcpy(out + 5, kDigitPairs + 2 * (m % 100), 2);
  out[7] = ' ';
  return out + 8;
}
