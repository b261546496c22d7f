#include "output/vector_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/fork_join.h"
#include "base/result_file.h"
#include "base/string_table.h"
#include "output/float_text.h"

namespace lumora {

const char* VectorRows::RowBytes(int64_t row) const {
  if (Mapped()) return mapping.data + first_value + row * row_bytes;
  return reinterpret_cast<const char*>(values.data() + row * dim);
}

int64_t VectorRows::Find(std::string_view name) {
  if (slots.empty()) {
    size_t size = 2;
    while (size < static_cast<size_t>(rows) * 2) size *= 2;
    slots.assign(size, 0);
    for (int64_t r = 0; r < rows; r++) {
      size_t at = HashText(Name(r)) & (size - 1);
      while (slots[at] != 0 && Name(slots[at] - 1) != Name(r)) at = (at + 1) & (size - 1);
      if (slots[at] == 0) slots[at] = r + 1;
    }
  }
  const size_t mask = slots.size() - 1;
  for (size_t at = HashText(name) & mask; slots[at] != 0; at = (at + 1) & mask)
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

size_t PageFloor(size_t offset) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return offset / page * page;
}

// Gives back the pages of the mapping in [*released, end) once they come to
// a few megabytes: they stay in the page cache, but the process no longer
// holds them, so that reading a large file costs no more than what is kept
// of it.
void ReleaseRead(std::string_view bytes, size_t end, size_t* released) {
  const size_t upto = PageFloor(end);
  if (upto < *released + (size_t(2) << 20)) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(bytes.data());
  madvise(reinterpret_cast<void*>(base + *released), upto - *released, MADV_DONTNEED);
  *released = upto;
}

// Threads for a pass over `bytes` of the mapping: one per 32 MB, at most 8
// (the loads of a notebook share the machine with its other work).
long long PassThreads(size_t bytes) {
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(static_cast<long long>(bytes >> 25), 1LL, std::min(cores, 8LL));
}

// Runs part(first, end) over [0, count) cut into `threads` ranges.
template <typename Part>
void InParts(int64_t count, long long threads, const Part& part) {
  FirstFailure failure;
  ForkJoin(threads, [&](long long t) { part(count * t / threads, count * (t + 1) / threads); }, failure);
}

// Rows of a binary file walked one after another from `first`: those that
// start before `until`, counted with their names' bytes (nothing is kept of
// them: once the walks agree the rows are walked again to copy them out).
struct RowPart {
  size_t first = 0;
  size_t next = 0;    // where the row after them starts (the file's end after the last)
  bool whole = true;  // false when a row there is no binary row
  size_t rows = 0;
  size_t name_bytes = 0;
};

void WalkRows(std::string_view bytes, size_t first, size_t until, size_t value_bytes, RowPart* part) {
  *part = RowPart();
  part->first = first;
  size_t at = first, released = PageFloor(first);
  while (at < until) {
    const char* blank = static_cast<const char*>(memchr(bytes.data() + at, ' ', bytes.size() - at));
    if (blank == nullptr || blank == bytes.data() + at) {
      part->whole = false;
      break;
    }
    const size_t start = static_cast<size_t>(blank - bytes.data()) + 1;
    if (bytes.size() - start < value_bytes) {
      part->whole = false;
      break;
    }
    part->rows++;
    part->name_bytes += start - 1 - at;
    at = start + value_bytes;
    if (at < bytes.size()) {
      if (bytes[at] != '\n') {
        part->whole = false;
        break;
      }
      at++;
    }
    ReleaseRead(bytes, at, &released);
  }
  part->next = at;
}

// A likely row start at or after `from`: just after a line feed, and the
// start of a few rows that fit the form, their names without line feeds.
// Floats hold line feeds and blanks too; a wrong guess only costs a walk
// again (ReadBinaryRows).
size_t GuessRowStart(std::string_view bytes, size_t from, size_t until, size_t value_bytes) {
  for (size_t at = from; at < until; at++) {
    const char* nl = static_cast<const char*>(memchr(bytes.data() + at - 1, '\n', until - at));
    if (nl == nullptr) break;
    at = static_cast<size_t>(nl - bytes.data()) + 1;
    size_t row = at;
    int fit = 0;
    for (; fit < 4 && row < bytes.size(); fit++) {
      const char* blank = static_cast<const char*>(memchr(bytes.data() + row, ' ', bytes.size() - row));
      if (blank == nullptr || blank == bytes.data() + row) break;
      // A name across a line feed would take in the end of the row before.
      if (memchr(bytes.data() + row, '\n', static_cast<size_t>(blank - bytes.data()) - row) != nullptr) break;
      const size_t end = static_cast<size_t>(blank - bytes.data()) + 1 + value_bytes;
      if (end > bytes.size() || (end < bytes.size() && bytes[end] != '\n')) break;
      row = end + 1;
    }
    if (fit == 4 || row >= bytes.size()) return at;
  }
  return until;
}

// The binary form: "name " + dim floats, then a line feed (the last row's
// may be missing). False when the bytes do not fit it exactly.
//
// When every name has one width (names of fixed records, synset ids),
// every row takes the same bytes: the file's size tells so at once, the rows
// are checked in parallel and stay in the mapping, names and all. Otherwise
// parts of the file are walked in parallel, each from a row start guessed
// and then confirmed by the walk before it (a part is walked again from
// where that one ended when the guess was wrong), and the names and values
// are copied out in parallel; the pages read are given back behind, so that
// nothing but the names and the values is held.
bool ReadBinaryRows(std::string_view bytes, size_t at, VectorRows* out) {
  const size_t value_bytes = static_cast<size_t>(out->dim) * sizeof(float);
  const size_t rows = static_cast<size_t>(out->rows);
  if (rows == 0) {
    out->binary = at == bytes.size();
    return out->binary;
  }
  const char* first_blank = static_cast<const char*>(memchr(bytes.data() + at, ' ', bytes.size() - at));
  if (first_blank == nullptr || first_blank == bytes.data() + at) return false;
  const size_t width = static_cast<size_t>(first_blank - bytes.data()) - at;
  const size_t step = width + 1 + value_bytes + 1;
  const size_t tail = bytes.size() - at;
  if (rows > tail) return false;  // a row takes more than a byte
  const bool last_ended = tail == rows * step;  // else the last row has no line feed
  if (last_ended || tail + 1 == rows * step) {
    std::atomic<bool> even{true};
    InParts(out->rows, PassThreads(tail), [&](int64_t first, int64_t end) {
      const char* p = bytes.data() + at + static_cast<size_t>(first) * step;
      for (int64_t r = first; r < end; r++, p += step) {
        if (p[width] != ' ' || memchr(p, ' ', width) != nullptr ||
            ((r + 1 < out->rows || last_ended) && p[step - 1] != '\n')) {
          even.store(false, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (even.load()) {
      out->binary = true;
      out->first_value = static_cast<int64_t>(at + width + 1);
      out->row_bytes = static_cast<int64_t>(step);
      out->name_width = static_cast<int64_t>(width);
      return true;
    }
  }
  // Rows of names of many widths.
  const long long threads = PassThreads(tail);
  std::vector<RowPart> parts(static_cast<size_t>(threads));
  auto part_end = [&](size_t k) { return at + tail * (k + 1) / parts.size(); };
  InParts(threads, threads, [&](int64_t k, int64_t) {
    const size_t from = k == 0 ? at : GuessRowStart(bytes, part_end(k - 1), part_end(k), value_bytes);
    WalkRows(bytes, from, part_end(k), value_bytes, &parts[k]);
  });
  size_t next = at, total = 0, name_total = 0;
  std::vector<size_t> first_row(parts.size()), first_name_byte(parts.size());
  for (size_t k = 0; k < parts.size(); k++) {
    if (parts[k].first != next) WalkRows(bytes, next, std::max(next, part_end(k)), value_bytes, &parts[k]);
    if (!parts[k].whole) return false;
    next = parts[k].next;
    first_row[k] = total;
    first_name_byte[k] = name_total;
    total += parts[k].rows;
    name_total += parts[k].name_bytes;
  }
  if (next != bytes.size() || total != rows) return false;
  out->binary = true;
  out->name_bytes.resize(name_total);
  out->name_starts.resize(rows + 1);
  out->values = LargeArray<float>(rows * static_cast<size_t>(out->dim), false);
  InParts(threads, threads, [&](int64_t k, int64_t) {
    size_t at = parts[k].first, released = PageFloor(at), name_at = first_name_byte[k];
    for (size_t r = first_row[k]; r < first_row[k] + parts[k].rows; r++) {
      const char* name = bytes.data() + at;
      const size_t width = static_cast<size_t>(static_cast<const char*>(memchr(name, ' ', bytes.size() - at)) - name);
      memcpy(out->name_bytes.data() + name_at, name, width);
      name_at += width;
      out->name_starts[r + 1] = name_at;
      memcpy(out->values.data() + r * static_cast<size_t>(out->dim), name + width + 1, value_bytes);
      at += width + 1 + value_bytes + 1;
      ReleaseRead(bytes, at, &released);
    }
  });
  return true;
}

void ReadTextRows(std::string_view bytes, size_t at, VectorRows* out) {
  // A row takes its name, a blank and a digit for each value and a line
  // feed at least: values are allocated for no more rows than the file can
  // hold, so that a header promising more ends in the count's message below
  // rather than in a failed allocation.
  const uint64_t fit = (bytes.size() - at + 1) / (2 * static_cast<uint64_t>(out->dim) + 2);
  const int64_t capacity = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(out->rows), fit));
  out->values = LargeArray<float>(static_cast<size_t>(capacity * out->dim));
  out->name_starts.reserve(static_cast<size_t>(capacity) + 1);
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
    if (row == capacity) break;  // the bytes left hold no further row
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
    if (out->row_bytes > 0) out->mapping = std::move(mapping);  // the rows are read in place
    return out;
  }
  out->name_bytes = std::string();  // of a walk that found the bytes no binary file
  out->name_starts = {0};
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
