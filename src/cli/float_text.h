#pragma once

// Text form of the vector values: the bytes printf("%lf ") gives for a float
// widened to double, produced without going through printf.

// Most bytes one value can take: a sign, the 39 integer digits of the largest
// float, the point, six decimals and the blank, with room to spare.
constexpr int FLOAT_TEXT_MAX_BYTES = 64;

// Writes `value` at `out` exactly as snprintf(out, ..., "%lf ", (double)value)
// would (round to nearest, ties to even, on the exact binary value; a minus
// sign also for -0 and for negatives that round to zero) and returns the end
// of what was written. No terminating zero. `out` must have
// FLOAT_TEXT_MAX_BYTES bytes of room.
char* AppendFloatText(char* out, float value);
