#pragma once

// A whole file mapped read-only into memory; unmapped when the owner goes.

#include <string>
#include <string_view>

namespace lumora {

struct MappedFile {
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::string_view bytes() const { return {data, size}; }

  const char* data = nullptr;
  size_t size = 0;
};

// Maps `path`, or fails with a message naming it. Only regular files are
// mapped: anything else fails at once. `sequential` tells the
// kernel that the file is read once from start to end.
MappedFile MapFile(const std::string& path, bool sequential);

// The same, but returns false (and leaves `out` alone) when the file cannot
// be opened, with `*failure` (when given) saying why: the system's words, or
// "not a regular file" for a FIFO, a device or a socket (never waited on).
bool TryMapFile(const std::string& path, bool sequential, MappedFile* out, const char** failure = nullptr);

// Calls `visit(line_number, line)` for every line of `bytes` (numbered from
// 1), without its line feed; the last line counts without one.
template <typename Visit>
void ForEachLine(std::string_view bytes, Visit visit) {
  long long number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) nl = bytes.size();
    visit(++number, bytes.substr(at, nl - at));
    at = nl + 1;
  }
}

}  // namespace lumora
