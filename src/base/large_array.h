#pragma once

#include <cstddef>

namespace lumora {

// Zero-filled memory for the large run-wide arrays (weight matrices, sampling
// tables), aligned to 2 MiB and marked for transparent huge pages: training
// touches them at random, and huge pages spare it most TLB misses. Stops with
// "Memory allocation failed" when the memory cannot be had. Never freed.
void* AllocateLargeArray(size_t bytes);

}  // namespace lumora
