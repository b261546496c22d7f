#include "base/large_array.h"

#include <sys/mman.h>

#include <cstdint>

#include "base/error.h"

namespace lumora {

static constexpr size_t kHugePage = 2u << 20;

LargeArrayMapping::LargeArrayMapping(size_t bytes, bool fault_in) {
  if (bytes == 0) bytes = 128;  // an empty array still gets a valid address
  // Anonymous pages come zeroed; over-allocate to start on a huge-page boundary.
  size_t mapped = bytes + kHugePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) FailBare("Memory allocation failed");
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  // Every page is faulted in now, by the one thread that makes the array.
  // Left to the first touch, a zero matrix's pages would be faulted in by
  // the training threads at once: each fault takes the page-table lock all
  // of them wait on, and the write after a read of the zero page flushes
  // the TLB of every core the process runs on (at 8 threads a quarter of
  // the CPU time went to the kernel).
  volatile char* page = reinterpret_cast<volatile char*>(aligned);
  if (fault_in)
    for (size_t offset = 0; offset < bytes; offset += 4096) page[offset] = 0;
  base_ = base;
  mapped_ = mapped;
  aligned_ = reinterpret_cast<void*>(aligned);
}

LargeArrayMapping& LargeArrayMapping::operator=(LargeArrayMapping&& other) noexcept {
  if (this != &other) {
    if (base_) munmap(base_, mapped_);
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    aligned_ = std::exchange(other.aligned_, nullptr);
  }
  return *this;
}

LargeArrayMapping::~LargeArrayMapping() {
  if (base_) munmap(base_, mapped_);
}

}  // namespace lumora
