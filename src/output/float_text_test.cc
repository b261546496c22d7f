#include "output/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace lumora {

namespace {

std::string Fast(float value) {
  char buffer[kFloatTextMaxBytes];
  char* end = AppendFloatText(buffer, value);
  return std::string(buffer, end);
}

std::string Printf(float value) {
  char buffer[kFloatTextMaxBytes];
  int n = snprintf(buffer, sizeof(buffer), "%lf ", static_cast<double>(value));
  return std::string(buffer, n);
}

float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Compares every float from `first` to `last` (bit patterns, inclusive) and
// stops at the first difference so that a fault prints one line.
void ExpectSameOnRange(uint32_t first, uint32_t last) {
  for (uint64_t bits = first; bits <= last; bits++) {
    float value = FromBits(static_cast<uint32_t>(bits));
    std::string fast = Fast(value);
    std::string expected = Printf(value);
    if (fast != expected) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << ": got \"" << fast << "\", printf gives \"" << expected
                    << "\"";
      return;
    }
  }
}

TEST(FloatText, KnownTexts) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.25f, "0.250000 "},
      {-0.0000004f, "-0.000000 "},
      {0.0f, "0.000000 "},
      {-0.0f, "-0.000000 "},
      {1.0f / 128, "0.007812 "},   // 0.0078125: a tie, rounds to the even 2
      {3.0f / 128, "0.023438 "},   // 0.0234375: a tie, rounds to the even 8
      {-5.0f / 128, "-0.039062 "},  // 0.0390625: a tie, rounds to the even 2
      {1.5f, "1.500000 "},
      {-123.0f, "-123.000000 "},
      {FromBits(1), "0.000000 "},             // smallest denormal
      {FromBits(0x80000001), "-0.000000 "},  // its negative
      {FromBits(0x3f7ffff7), "0.999999 "},   // 0.99999946..., below the midpoint
      {FromBits(0x3f7ffff8), "1.000000 "},   // 0.99999952..., above it: carry into the integer part
      {FromBits(0x411ffffe), "9.999998 "},   // 9.99999809...
      {FromBits(0x40ffffff), "8.000000 "},   // 7.99999952...
      {999999.94f, "999999.937500 "},
      {1099511627776.0f, "1099511627776.000000 "},  // 2^40, through printf
      {std::numeric_limits<float>::infinity(), "inf "},
      {-std::numeric_limits<float>::infinity(), "-inf "},
      {std::numeric_limits<float>::quiet_NaN(), "nan "},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan "},
  };
  for (const Case& c : cases) EXPECT_EQ(Fast(c.value), c.text) << "bits 0x" << std::hex << std::bit_cast<uint32_t>(c.value);
}

TEST(FloatText, EdgeValuesMatchPrintf) {
  std::vector<float> values = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, FLT_EPSILON, FromBits(0x007FFFFF),
                               0.0000005f, -0.0000005f, 0.0000015f, 0.0000025f, 4.5e-7f, 5.5e-7f,
                               16777216.0f, 16777215.0f, 1e10f, 4294967296.0f, 18446744073709551616.0f,
                               1e30f, std::nextafter(1099511627776.0f, 0.0f)};
  // Powers of ten and their neighbours, where the digit count changes.
  for (int p = -10; p <= 38; p++) {
    float v = static_cast<float>(std::pow(10.0, p));
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0f));
    values.push_back(std::nextafter(v, INFINITY));
    // x.xxxxx95 and x.xxxxx05 style values around the rounding digit.
    values.push_back(static_cast<float>(v - 5e-7));
    values.push_back(static_cast<float>(v + 5e-7));
  }
  // Every float that is an exact tie at the sixth decimal: mantissa * 10^6 /
  // 2^shift ends in exactly one half when the mantissa has shift - 7 trailing
  // zero bits (10^6 contributes six factors of two).
  for (int shift = 7; shift <= 44; shift++) {
    for (uint64_t odd = 1; odd < 200; odd += 2) {
      uint64_t mantissa = odd << (shift - 7);
      if (mantissa >= (uint64_t{1} << 24)) break;
      values.push_back(static_cast<float>(std::ldexp(static_cast<double>(mantissa), -shift)));
    }
  }
  for (float v : values) {
    EXPECT_EQ(Fast(v), Printf(v)) << "bits 0x" << std::hex << std::bit_cast<uint32_t>(v);
    EXPECT_EQ(Fast(-v), Printf(-v)) << "bits 0x" << std::hex << std::bit_cast<uint32_t>(-v);
  }
}

TEST(FloatText, RandomBitPatternsMatchPrintf) {
  uint64_t state = 12345;
  for (int i = 0; i < 2000000; i++) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    float value = FromBits(static_cast<uint32_t>(state >> 32));
    std::string fast = Fast(value);
    std::string expected = Printf(value);
    if (fast != expected) {
      ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<uint32_t>(value) << ": got \"" << fast
                    << "\", printf gives \"" << expected << "\"";
      return;
    }
  }
}

TEST(FloatText, DenseRangesMatchPrintf) {
  // The 2^20 floats below 1 (the rounding carry near 0.9999995 included),
  // the neighbourhood of the smallest printed unit 0.000001, the first
  // negative denormals and the top of the integer-arithmetic range.
  ExpectSameOnRange(std::bit_cast<uint32_t>(1.0f) - (1u << 20), std::bit_cast<uint32_t>(1.0f));
  ExpectSameOnRange(std::bit_cast<uint32_t>(4.9e-7f), std::bit_cast<uint32_t>(5.1e-7f));
  ExpectSameOnRange(std::bit_cast<uint32_t>(9.9e-7f), std::bit_cast<uint32_t>(1.01e-6f));
  ExpectSameOnRange(std::bit_cast<uint32_t>(1.49e-6f), std::bit_cast<uint32_t>(1.51e-6f));
  ExpectSameOnRange(0x80000000u, 0x80000000u + 100000);
  ExpectSameOnRange(std::bit_cast<uint32_t>(1099511627776.0f) - 100000, std::bit_cast<uint32_t>(1099511627776.0f) + 10);
}

}  // namespace

}  // namespace lumora
