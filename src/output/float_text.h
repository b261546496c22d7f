#pragma once

// Text form of the vector values: the bytes printf("%lf ") gives for a float
// widened to double, produced without going through printf.

#include <bit>
#include <cstdint>
#include <cstring>

namespace lumora {

// Most bytes one value can take: a sign, the 39 integer digits of the largest
// float, the point, six decimals and the blank, with room to spare.
constexpr int kFloatTextMaxBytes = 64;

namespace float_text_detail {

extern const char kDigitPairs[201];

// Floats with a biased exponent from here on are NaN, infinities or at least
// 2^40 (integers whose text is long and rare in a vector file).
constexpr uint32_t kFirstSlowExponent = 150 + 40;

// Those go through snprintf.
char* AppendRareFloatText(char* out, float value);
// Decimal digits of an integer of 10 or more.
char* AppendLongInteger(char* out, uint64_t n);

}  // namespace float_text_detail

// Writes `value` at `out` exactly as snprintf(out, ..., "%lf ", (double)value)
// would (round to nearest, ties to even, on the exact binary value; a minus
// sign also for -0 and for negatives that round to zero) and returns the end
// of what was written. No terminating zero. `out` must have
// kFloatTextMaxBytes bytes of room.
//
// Inline because it runs once per value of a vector file.
inline char* AppendFloatText(char* out, float value) {
  using namespace float_text_detail;
  uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t biased = (bits >> 23) & 0xFF;
  if (biased >= kFirstSlowExponent) [[unlikely]]
    return AppendRareFloatText(out, value);
  // Signs and rounding carries are coin flips in a vector file: no branches.
  *out = '-';
  out += bits >> 31;
  // |value| = mantissa * 2^exponent exactly.
  uint64_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = static_cast<int>(biased) - 150;
  }
  uint64_t whole;
  uint32_t micros;
  if (exponent >= 0) [[unlikely]] {
    // An integer below 2^64: no fraction at all.
    whole = mantissa << exponent;
    micros = 0;
  } else if (exponent < -44) [[unlikely]] {
    // |value| * 10^6 = mantissa * 10^6 / 2^-exponent < 2^44 / 2^45: below
    // half a unit of the last decimal, it rounds to zero.
    whole = micros = 0;
  } else {
    // |value| * 10^6 = mantissa * 10^6 / 2^shift, rounded half to even.
    int shift = -exponent;
    uint64_t scaled = mantissa * 1000000;
    uint64_t rounded = scaled >> shift;
    uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    rounded += (rest > half) | ((rest == half) & rounded);
    whole = rounded / 1000000;
    micros = static_cast<uint32_t>(rounded % 1000000);
  }
  if (whole < 10) [[likely]] {
    *out++ = static_cast<char>('0' + whole);
  } else {
    out = AppendLongInteger(out, whole);
  }
  out[0] = '.';
  memcpy(out + 1, kDigitPairs + 2 * (micros / 10000), 2);
  memcpy(out + 3, kDigitPairs + 2 * (micros / 100 % 100), 2);
  memcpy(out + 5, kDigitPairs + 2 * (micros % 100), 2);
  out[7] = ' ';
  return out + 8;
}

}  // namespace lumora
