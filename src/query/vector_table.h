#pragma once

// The rows of a vector file in memory: names, kinds, and every vector scaled
// to unit length once, so that a cosine is a dot product. Rows are stored
// with a stride padded to whole SIMD blocks (the padding is zero), 64-byte
// aligned.
//
// Both forms that lumora writes are read, text and binary, told apart by the
// layout of the first row (see DecideForm in vector_table.cc), and so are the
// small variations of other tools: no blank after the last value, no line
// feed after the last binary row, carriage returns before line feeds, no
// header at all in a text file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/row_kind.h"

namespace lumora::query {

inline constexpr int kStrideBlock = 16;

struct FreeDeleter {
  void operator()(float* p) const;
};

// Rows by name: open addressing over row numbers, one allocation for a
// million names rather than a node each.
struct NameIndex {
  std::vector<int64_t> slots;  // row + 1, or 0 when free
  uint64_t mask = 0;
};

struct VectorTable {
  std::string path;
  bool binary = false;
  int64_t rows = 0;
  int dim = 0;
  int stride = 0;  // dim rounded up to kStrideBlock
  std::vector<char> name_bytes;
  std::vector<uint64_t> name_starts;  // rows + 1 offsets into name_bytes
  std::vector<RowKind> kinds;
  std::vector<unsigned char> zero;  // 1: the row's vector is all zeros
  std::unique_ptr<float[], FreeDeleter> matrix;
  NameIndex index;
  // Said once each on loading (duplicates, zero vectors), for the caller to print.
  std::vector<std::string> warnings;

  std::string_view Name(int64_t row) const {
    return {name_bytes.data() + name_starts[row], name_starts[row + 1] - name_starts[row]};
  }
  const float* Row(int64_t row) const { return matrix.get() + row * stride; }
  // The row of `name`, or -1.
  int64_t Find(std::string_view name) const;
};

struct LoadOptions {
  bool any_ids = false;  // every 12-byte name is a synset id
  int threads = 8;       // at most, for the values of a binary file
};

// Reads a vector file, or fails with one line naming the file and the line
// at fault (the header is line 1, row r is line r + 2). The file must be a
// regular one: it is mapped, and a pipe would be read as empty.
VectorTable LoadVectors(const std::string& path, const LoadOptions& options);

// Zero-filled floats, 64-byte aligned.
std::unique_ptr<float[], FreeDeleter> AllocateFloats(size_t count);

}  // namespace lumora::query
