#pragma once

#include <cstdint>

namespace lumora {

// The generator of every random choice: initial weights, subsampling,
// window shrinks and negative draws.
constexpr uint64_t kRngMultiplier = 25214903917ull;
constexpr uint64_t kRngIncrement = 11;

inline void StepRng(uint64_t& state) { state = state * kRngMultiplier + kRngIncrement; }

}  // namespace lumora
