#include "output/vector_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/result_file.h"
#include "output/float_text.h"

namespace lumora {

const char* VectorRows::RowBytes(int64_t row) const {
  if (Mapped()) return mapping.data + first_value + row * row_bytes;
  return reinterpret_cast<const char*>(values.data() + row * dim);
}

namespace {

uint64_t HashName(std::string_view name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

int64_t VectorRows::Find(std::string_view name) {
  if (slots.empty()) {
    size_t size = 2;
    while (size < static_cast<size_t>(rows) * 2) size *= 2;
    slots.assign(size, 0);
    for (int64_t r = 0; r < rows; r++) {
      size_t at = HashName(Name(r)) & (size - 1);
      while (slots[at] != 0 && Name(slots[at] - 1) != Name(r)) at = (at + 1) & (size - 1);
      if (slots[at] == 0) slots[at] = r + 1;
    }
  }
  const size_t mask = slots.size() - 1;
  for (size_t at = HashName(name) & mask; slots[at] != 0; at = (at + 1) & mask)
    if (Name(slots[at] - 1) == name) return slots[at] - 1;
  return -1;
}

namespace {

bool ParseHeader(std::string_view line, int64_t* rows, int64_t* dim) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  const char* p = line.data();
  const char* end = p + line.size();
  auto r = std::from_chars(p, end, *rows);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  auto d = std::from_chars(r.ptr + 1, end, *dim);
  return d.ec == std::errc() && d.ptr == end && *rows >= 0 && *dim > 0;
}

// Gives back the pages of the mapping below `end` that were read: they stay
// in the page cache, but the process no longer holds them, so that reading a
// large file costs no more than what is kept of it.
void ReleaseRead(std::string_view bytes, size_t end, size_t* released) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t upto = end / page * page;
  if (upto < *released + (size_t(64) << 20)) return;  // a few calls per file
  const uintptr_t base = reinterpret_cast<uintptr_t>(bytes.data());
  madvise(reinterpret_cast<void*>(base + *released), upto - *released, MADV_DONTNEED);
  *released = upto;
}

// The binary form: "name " + dim floats, then a line feed (the last row's
// may be missing). False when the bytes do not fit it exactly. A first walk
// checks the layout and measures the names, a second keeps them (and, when
// the rows are not evenly spaced, copies the values out), so that nothing
// but the names and the values is held beside the mapping.
bool ReadBinaryRows(std::string_view bytes, size_t at, VectorRows* out) {
  const size_t value_bytes = static_cast<size_t>(out->dim) * sizeof(float);
  const size_t first_at = at;
  size_t name_total = 0, first_start = 0, step = value_bytes + 1, released = 0;
  bool even = true;
  for (int64_t r = 0; r < out->rows; r++) {
    size_t blank = bytes.find(' ', at);
    if (blank == std::string_view::npos || blank == at) return false;
    size_t start = blank + 1;
    if (bytes.size() - start < value_bytes) return false;
    name_total += blank - at;
    if (r == 0) first_start = start;
    else if (r == 1) step = start - first_start;
    else if (start != first_start + static_cast<size_t>(r) * step) even = false;
    at = start + value_bytes;
    if (at < bytes.size()) {
      if (bytes[at] != '\n') return false;
      at++;
    } else if (r + 1 < out->rows) {
      return false;
    }
    ReleaseRead(bytes, at, &released);
  }
  if (at != bytes.size()) return false;
  out->binary = true;
  out->name_bytes.reserve(name_total);
  out->name_starts.reserve(static_cast<size_t>(out->rows) + 1);
  if (!even) out->values.resize(static_cast<size_t>(out->rows * out->dim));
  at = first_at;
  released = 0;
  for (int64_t r = 0; r < out->rows; r++) {
    size_t blank = bytes.find(' ', at);
    out->AddName(bytes.substr(at, blank - at));
    if (!even)
      memcpy(out->values.data() + r * static_cast<size_t>(out->dim), bytes.data() + blank + 1, value_bytes);
    at = blank + 1 + value_bytes + 1;
    if (!even) ReleaseRead(bytes, std::min(at, bytes.size()), &released);
  }
  if (even && out->rows > 0) {
    out->first_value = static_cast<int64_t>(first_start);
    out->row_bytes = static_cast<int64_t>(step);
  }
  return true;
}

void ReadTextRows(std::string_view bytes, size_t at, VectorRows* out) {
  out->values.resize(static_cast<size_t>(out->rows * out->dim));
  out->name_starts.reserve(static_cast<size_t>(out->rows) + 1);
  int64_t row = 0;
  long long line_number = 1;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view line = bytes.substr(at, nl - at);
    at = nl + 1;
    line_number++;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    if (row == out->rows)
      Fail("%s: line %lld: more rows than the header's %lld", Printable(out->path).c_str(), line_number,
           static_cast<long long>(out->rows));
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0)
      Fail("%s: line %lld: a name and %lld values expected", Printable(out->path).c_str(), line_number,
           static_cast<long long>(out->dim));
    out->AddName(line.substr(0, blank));
    const char* p = line.data() + blank;
    const char* end = line.data() + line.size();
    float* values = out->values.data() + row * out->dim;
    for (int64_t j = 0; j < out->dim; j++) {
      while (p < end && (*p == ' ' || *p == '\t')) p++;
      auto parsed = std::from_chars(p, end, values[j]);
      if (parsed.ec != std::errc() || (parsed.ptr < end && *parsed.ptr != ' ' && *parsed.ptr != '\t'))
        Fail("%s: line %lld: value %lld is not a number", Printable(out->path).c_str(), line_number,
             static_cast<long long>(j + 1));
      p = parsed.ptr;
    }
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p != end)
      Fail("%s: line %lld: more than %lld values", Printable(out->path).c_str(), line_number,
           static_cast<long long>(out->dim));
    row++;
  }
  if (row != out->rows)
    Fail("%s: %lld rows, but the header says %lld", Printable(out->path).c_str(), static_cast<long long>(row),
         static_cast<long long>(out->rows));
}

}  // namespace

std::shared_ptr<VectorRows> LoadVectorRows(const std::string& path) {
  auto out = std::make_shared<VectorRows>();
  out->path = path;
  MappedFile mapping = MapFile(path, false);
  std::string_view bytes = mapping.bytes();
  size_t nl = bytes.find('\n');
  if (nl == std::string_view::npos || !ParseHeader(bytes.substr(0, nl), &out->rows, &out->dim))
    Fail("%s: line 1: the header \"ROWS DIMENSIONS\" expected", Printable(path).c_str());
  if (ReadBinaryRows(bytes, nl + 1, out.get())) {
    if (out->values.empty()) out->mapping = std::move(mapping);  // the rows are read in place
    return out;
  }
  ReadTextRows(bytes, nl + 1, out.get());
  return out;
}

void SaveVectorRows(const VectorRows& rows, const std::string& path, bool binary) {
  ResultFile result;
  if (!OpenResultFile(&result, path.c_str()))
    Fail("cannot create the output file %s: %s", Printable(path).c_str(), strerror(errno));
  std::string buffer;
  auto flush = [&] {
    if (!buffer.empty() && fwrite(buffer.data(), 1, buffer.size(), result.file) != buffer.size())
      Fail("cannot write the output file %s: %s", Printable(path).c_str(), strerror(errno));
    buffer.clear();
  };
  buffer += std::to_string(rows.rows) + " " + std::to_string(rows.dim) + "\n";
  std::vector<float> row(static_cast<size_t>(rows.dim));
  char text[kFloatTextMaxBytes];
  for (int64_t r = 0; r < rows.rows; r++) {
    buffer += rows.Name(r);
    buffer += ' ';
    if (binary) {
      buffer.append(rows.RowBytes(r), static_cast<size_t>(rows.dim) * sizeof(float));
    } else {
      memcpy(row.data(), rows.RowBytes(r), row.size() * sizeof(float));
      for (float value : row) buffer.append(text, static_cast<size_t>(AppendFloatText(text, value) - text));
    }
    buffer += '\n';
    if (buffer.size() > (1 << 20)) flush();
  }
  flush();
  if (!CommitResultFile(&result))
    Fail("cannot write the output file %s: %s", Printable(path).c_str(), strerror(errno));
}

}  // namespace lumora
