#pragma once

// Zero-filled memory for the large arrays of a run (weight matrices, hash
// tables), aligned to 2 MiB and marked for transparent huge pages: training
// touches them at random, and huge pages spare it most TLB misses. An array
// owns its mapping and returns it when it goes away.

#include <cstddef>
#include <utility>

namespace lumora {

class LargeArrayMapping {
 public:
  LargeArrayMapping() = default;
  // Fails with "Memory allocation failed" when the memory cannot be had.
  // `fault_in` false leaves the pages to whoever first writes them: for an
  // array that threads fill once, each its own part, and then only read.
  explicit LargeArrayMapping(size_t bytes, bool fault_in = true);
  LargeArrayMapping(LargeArrayMapping&& other) noexcept { *this = std::move(other); }
  LargeArrayMapping& operator=(LargeArrayMapping&& other) noexcept;
  LargeArrayMapping(const LargeArrayMapping&) = delete;
  LargeArrayMapping& operator=(const LargeArrayMapping&) = delete;
  ~LargeArrayMapping();

  void* data() const { return aligned_; }

 private:
  void* base_ = nullptr;
  size_t mapped_ = 0;
  void* aligned_ = nullptr;
};

// `count` zero values of T on their own mapping.
template <typename T>
class LargeArray {
 public:
  LargeArray() = default;
  explicit LargeArray(size_t count, bool fault_in = true) : mapping_(count * sizeof(T), fault_in), count_(count) {}

  // The array is shared storage: a const array still hands out writable
  // elements, as a pointer to it would.
  T* data() const { return static_cast<T*>(mapping_.data()); }
  T& operator[](size_t i) const { return data()[i]; }
  size_t size() const { return count_; }
  explicit operator bool() const { return data() != nullptr; }

 private:
  LargeArrayMapping mapping_;
  size_t count_ = 0;
};

}  // namespace lumora
