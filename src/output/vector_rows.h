#pragma once

// The raw rows of a vectors file as the Python package and lumora-annotate's
// context mode hold them: names in file order and the values as written (not
// scaled to unit length, unlike lumora-query's table). A binary file whose rows all take the same number
// of bytes stays mapped and the matrix is a strided view of the mapping;
// any other file is copied once into one float32 block.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/large_array.h"
#include "base/mapped_file.h"

namespace lumora {

struct VectorRows {
  std::string path;  // the file read, or empty for rows made in memory
  bool binary = false;
  int64_t rows = 0;
  int64_t dim = 0;
  // The names one after another, row r's at [name_starts[r], name_starts[r + 1]):
  // a few bytes a row beside the values, where a string object each would
  // cost more than a row of a small matrix. Unused while mapped.
  std::string name_bytes;
  std::vector<uint64_t> name_starts{0};
  // Either owned values (rows * dim, row-major) ...
  LargeArray<float> values;
  // ... or the mapping, the first row's values at `first_value` and every
  // row `row_bytes` further on, each name the `name_width` bytes before its
  // row's blank.
  MappedFile mapping;
  int64_t first_value = 0;
  int64_t row_bytes = 0;
  int64_t name_width = 0;

  // Rows by name (row + 1, 0 for a free slot; the first row of a name),
  // made on the first lookup.
  std::vector<int64_t> slots;

  bool Mapped() const { return mapping.data != nullptr; }
  std::string_view Name(int64_t row) const {
    if (Mapped())
      return {mapping.data + first_value + row * row_bytes - 1 - name_width, static_cast<size_t>(name_width)};
    return std::string_view(name_bytes).substr(name_starts[row], name_starts[row + 1] - name_starts[row]);
  }
  void AddName(std::string_view name) {
    name_bytes += name;
    name_starts.push_back(name_bytes.size());
  }
  // The first row of `name`, or -1.
  int64_t Find(std::string_view name);
  // The bytes of a row's values (dim floats, perhaps not aligned for a float).
  const char* RowBytes(int64_t row) const;
};

// Reads a vectors file (text or binary, told apart as lumora writes them),
// or fails with a message naming the file and the line at fault.
std::shared_ptr<VectorRows> LoadVectorRows(const std::string& path);

// Writes the rows as lumora does (header, then "name v1 ... vN \n" in text
// or "name " + N floats + "\n" in binary), whole or not at all.
void SaveVectorRows(const VectorRows& rows, const std::string& path, bool binary);

}  // namespace lumora
