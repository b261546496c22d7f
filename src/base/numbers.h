#pragma once

// Strict readings of the numbers users give (option values, fields of the
// files the programs read): all of the text and nothing else, no blanks,
// no hexadecimal, never wrapped or cut to fit.

#include <string_view>

namespace lumora {

// A decimal integer with an optional sign. False for anything else or a
// value past 64 bits.
bool ParseWholeNumber(std::string_view text, long long* value);

// A decimal real (digits, an optional point and exponent, an optional
// sign), finite. A value too small for a double reads as 0 or the nearest
// subnormal, as it would be stored. False for "inf", "nan", hexadecimal,
// a decimal comma, trailing text or an overflow.
bool ParseRealNumber(std::string_view text, double* value);

}  // namespace lumora
