#pragma once

#include <cstdint>

namespace lumora {

// The generator of every random choice: initial weights, subsampling,
// window shrinks and negative draws.
constexpr uint64_t RNG_MULTIPLIER = 25214903917ull;
constexpr uint64_t RNG_INCREMENT = 11;

inline void StepRng(uint64_t& state) { state = state * RNG_MULTIPLIER + RNG_INCREMENT; }

}  // namespace lumora
