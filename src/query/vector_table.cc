#include "query/vector_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "base/file_checks.h"
#include "base/fork_join.h"
#include "base/mapped_file.h"
#include "base/numbers.h"
#include "query/simd.h"

namespace lumora::query {

void FreeDeleter::operator()(float* p) const { free(p); }

namespace {

uint64_t HashName(std::string_view name) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a, then a final mix
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 32);
}

// The slot that holds `name`, or the free slot where it would go.
size_t SlotOf(const VectorTable& t, std::string_view name) {
  size_t slot = HashName(name) & t.index.mask;
  while (t.index.slots[slot] != 0 && t.Name(t.index.slots[slot] - 1) != name) {
    slot = (slot + 1) & t.index.mask;
  }
  return slot;
}

// Indexes rows [0, rows); a later row of a name already held is returned in
// `duplicates` and not indexed.
void BuildIndex(VectorTable* t, std::vector<int64_t>* duplicates) {
  uint64_t size = 16;
  while (size < 2 * static_cast<uint64_t>(t->rows)) size *= 2;
  t->index.slots.assign(size, 0);
  t->index.mask = size - 1;
  for (int64_t r = 0; r < t->rows; r++) {
    size_t slot = SlotOf(*t, t->Name(r));
    if (t->index.slots[slot] != 0) {
      if (duplicates) duplicates->push_back(r);
    } else {
      t->index.slots[slot] = r + 1;
    }
  }
}

}  // namespace

int64_t VectorTable::Find(std::string_view name) const {
  if (index.slots.empty()) return -1;
  size_t slot = SlotOf(*this, name);
  return index.slots[slot] - 1;
}

namespace {

// Large tables go on 2 MiB boundaries and ask for huge pages: fewer page
// faults while loading, fewer TLB misses while scanning.
std::unique_ptr<float[], FreeDeleter> Allocate(size_t count, bool zeroed) {
  constexpr size_t kHuge = 2u << 20;
  size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
  if (bytes == 0) bytes = 64;
  size_t alignment = bytes >= kHuge ? kHuge : 64;
  bytes = (bytes + alignment - 1) / alignment * alignment;
  void* p = aligned_alloc(alignment, bytes);
  CheckAllocation(p, bytes);
  if (alignment == kHuge) madvise(p, bytes, MADV_HUGEPAGE);
  if (zeroed) memset(p, 0, bytes);
  return std::unique_ptr<float[], FreeDeleter>(static_cast<float*>(p));
}

}  // namespace

std::unique_ptr<float[], FreeDeleter> AllocateFloats(size_t count) { return Allocate(count, true); }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the mapped bytes.
struct Cursor {
  const char* p;
  const char* end;
};

std::string_view LineAt(const char* p, const char* end) {
  const char* e = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
  return {p, static_cast<size_t>((e ? e : end) - p)};
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits off the next blank-separated field; empty at the end.
std::string_view NextField(std::string_view* rest) {
  size_t i = 0;
  while (i < rest->size() && IsBlank((*rest)[i])) i++;
  size_t j = i;
  while (j < rest->size() && !IsBlank((*rest)[j])) j++;
  std::string_view field = rest->substr(i, j - i);
  rest->remove_prefix(j);
  return field;
}

bool ParseCount(std::string_view field, int64_t* out) {
  if (field.empty()) return false;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), *out);
  return ec == std::errc() && ptr == field.data() + field.size() && *out >= 0;
}

// A field that has the form of a whole number, in range or not: the
// header's fields.
bool LooksWhole(std::string_view field) {
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) field.remove_prefix(1);
  return !field.empty() && field.find_first_not_of("0123456789") == std::string_view::npos;
}

// A value as the nearest float: too small for one reads as 0 (or the
// nearest subnormal), too large as an infinity, which the caller refuses.
bool ParseFloat(std::string_view field, float* out) {
  const char* first = field.data();
  const char* last = first + field.size();
  if (first != last && *first == '+') first++;
  auto [ptr, ec] = std::from_chars(first, last, *out);
  if (ec == std::errc()) return ptr == last && first != last;
  double wide;
  if (ec != std::errc::result_out_of_range || !ParseRealNumber(field, &wide)) return false;
  *out = static_cast<float>(wide);
  return true;
}

// Blank-separated fields of a text row after its name.
int64_t CountFields(std::string_view values) {
  int64_t n = 0;
  while (!NextField(&values).empty()) n++;
  return n;
}

// Values of a text row after its name: how many parse as numbers, up to the
// first that does not (or -1 if one does not).
int64_t CountTextValues(std::string_view values) {
  int64_t n = 0;
  for (;;) {
    std::string_view field = NextField(&values);
    if (field.empty()) return n;
    float v;
    if (!ParseFloat(field, &v)) return -1;
    n++;
  }
}

[[noreturn]] void FailAt(const std::string& path, int64_t line, const std::string& what) {
  Fail("%s: line %lld: %s", path.c_str(), static_cast<long long>(line), what.c_str());
}

// A name or value from the file as it goes into a message: cut short, and
// with control bytes and bytes that are not UTF-8 escaped.
std::string Quoted(std::string_view s) {
  std::string out = "'" + Printable(s.substr(0, 60));
  if (s.size() > 60) out += "...";
  return out + "'";
}

void ReadTextRows(const std::string& path, Cursor c, int64_t first_line, int64_t header_rows,
                  int dim, VectorTable* table, std::vector<float>* values) {
  int64_t line = first_line;
  while (c.p < c.end) {
    std::string_view raw = LineAt(c.p, c.end);
    c.p += raw.size() + (c.p + raw.size() < c.end ? 1 : 0);
    std::string_view text = TrimRight(raw);
    if (text.empty()) {
      // Blank lines at the very end are tolerated; elsewhere they are rows.
      const char* q = c.p;
      while (q < c.end && (*q == '\n' || *q == '\r' || IsBlank(*q))) q++;
      if (q == c.end) break;
      FailAt(path, line, "empty row");
    }
    int64_t row = line - first_line;
    if (header_rows >= 0 && row >= header_rows) {
      FailAt(path, line, "more rows than the header's " + std::to_string(header_rows));
    }
    std::string_view rest = text;
    std::string_view name = NextField(&rest);
    table->name_bytes.insert(table->name_bytes.end(), name.begin(), name.end());
    table->name_starts.push_back(table->name_bytes.size());
    int found = 0;
    for (;;) {
      std::string_view field = NextField(&rest);
      if (field.empty()) break;
      float v;
      if (!ParseFloat(field, &v)) FailAt(path, line, Quoted(field) + " is not a number");
      if (!std::isfinite(v)) FailAt(path, line, Quoted(field) + " is not a finite number");
      if (found < dim) values->push_back(v);
      found++;
    }
    if (found != dim) {
      FailAt(path, line, "expected " + std::to_string(dim) + " values, found " +
                             std::to_string(found));
    }
    line++;
  }
  int64_t rows = line - first_line;
  if (header_rows >= 0 && rows < header_rows) {
    FailAt(path, line, "the file ends after " + std::to_string(rows) + " rows; the header says " +
                           std::to_string(header_rows));
  }
}

// Whether the row at `p` has the binary layout: a name without a line feed,
// a blank, dim * 4 bytes of values; `exact` when a line feed or the end of
// the file follows them, as lumora writes it (without, the next row's name
// may follow at once). `values` is where the values start.
struct BinaryLayout {
  bool fits = false;
  bool exact = false;
  const char* values = nullptr;
};

BinaryLayout BinaryLayoutAt(const char* p, const char* end, size_t row_bytes) {
  BinaryLayout layout;
  const char* blank = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(end - p)));
  if (blank == nullptr || blank == p || memchr(p, '\n', static_cast<size_t>(blank - p)) != nullptr) return layout;
  layout.values = blank + 1;
  if (static_cast<size_t>(end - layout.values) < row_bytes) return layout;
  layout.fits = true;
  const char* after = layout.values + row_bytes;
  layout.exact = after == end || *after == '\n';
  return layout;
}

// Bytes that a text number never holds and nearly every float does: a zero
// byte (1, 0.5, 0) or one at or above 0x80 (a negative sign, most mantissas).
bool HoldsBinaryBytes(const char* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char u = static_cast<unsigned char>(p[i]);
    if (u == 0 || u >= 0x80) return true;
  }
  return false;
}

// Whether the rows that follow a header "rows dim" are binary. The first row
// is tried in both layouts: text when its first line holds a name and dim
// blank-separated fields, binary when a name, a blank and dim * 4 bytes end
// it. A row that fits only one layout is of that form, whatever its values,
// so that a bad value in a text file is reported as such rather than read
// as raw bytes. A row that fits both (a short vector whose bytes hold no
// blank or line feed) or neither is told by its bytes, over the first rows
// that keep the binary layout: binary when one holds a byte that no text
// number does.
bool DecideForm(Cursor c, int dim) {
  const size_t row_bytes = sizeof(float) * static_cast<size_t>(dim);
  BinaryLayout first = BinaryLayoutAt(c.p, c.end, row_bytes);
  if (!first.fits) return false;
  std::string_view values = TrimRight(LineAt(c.p, c.end));
  bool fits_text = !NextField(&values).empty() && CountFields(values) == dim;
  if (first.exact && !fits_text) return true;
  if (fits_text && !first.exact) return false;
  constexpr int kRowsLooked = 64;
  BinaryLayout row = first;
  for (int looked = 0; looked < kRowsLooked && row.fits; looked++) {
    if (HoldsBinaryBytes(row.values, row_bytes)) return true;
    const char* next = row.values + row_bytes;
    while (next < c.end && (*next == '\n' || *next == '\r')) next++;
    if (next == c.end) break;
    row = BinaryLayoutAt(next, c.end, row_bytes);
  }
  return false;
}

// Copies row values into the padded matrix (padding zero), scales them to
// unit length and marks zero rows.
// The squared norm in float is exact enough and fast for the values
// embeddings have; past about 1.8e19 the squares overflow, and below about
// 1e-19 they fall into the subnormals or to zero. Such rows are scaled in
// double, which holds the square of any float.
void NormaliseInto(VectorTable* t, int64_t row, const float* values) {
  float* dst = t->matrix.get() + row * t->stride;
  if (values != dst) memcpy(dst, values, sizeof(float) * static_cast<size_t>(t->dim));
  for (int i = t->dim; i < t->stride; i++) dst[i] = 0;
  float norm2 = Dot(dst, dst, t->stride);
  if (norm2 > 1e-30f && norm2 <= std::numeric_limits<float>::max()) {
    float scale = 1.0f / std::sqrt(norm2);
    for (int i = 0; i < t->dim; i++) dst[i] *= scale;
    return;
  }
  double wide2 = 0;
  for (int i = 0; i < t->dim; i++) wide2 += static_cast<double>(dst[i]) * dst[i];
  if (wide2 == 0) {
    t->zero[row] = 1;
    return;
  }
  double scale = 1.0 / std::sqrt(wide2);
  for (int i = 0; i < t->dim; i++) dst[i] = static_cast<float>(dst[i] * scale);
}

// Two passes: one over the names, in order, that finds where every row's
// values stand; then the values copied, checked and scaled on several
// threads, each over a share of the rows (the page faults of the fresh table
// and of the mapping are taken in parallel too). Of several faults the one on
// the earliest line is reported.
void ReadBinaryRows(const std::string& path, Cursor c, int64_t header_rows, int max_threads, VectorTable* t) {
  const size_t row_bytes = sizeof(float) * static_cast<size_t>(t->dim);
  std::vector<const char*> values_at;
  values_at.reserve(t->zero.size());
  int64_t fault_line = -1;
  std::string fault;
  for (;;) {
    // Line feeds (and carriage returns) between rows are optional.
    while (c.p < c.end && (*c.p == '\n' || *c.p == '\r')) c.p++;
    if (c.p == c.end) break;
    const int64_t row = static_cast<int64_t>(values_at.size());
    fault_line = row + 2;
    if (row >= header_rows) {
      fault = "more rows than the header's " + std::to_string(header_rows);
      break;
    }
    const char* blank = static_cast<const char*>(memchr(c.p, ' ', static_cast<size_t>(c.end - c.p)));
    if (blank == nullptr) {
      fault = "row cut short: no blank after the name";
      break;
    }
    std::string_view name(c.p, static_cast<size_t>(blank - c.p));
    if (name.empty() || name.find('\n') != std::string_view::npos) {
      fault = "bad row name " + Quoted(name);
      break;
    }
    c.p = blank + 1;
    if (static_cast<size_t>(c.end - c.p) < row_bytes) {
      fault = "row cut short: the file ends inside its values";
      break;
    }
    values_at.push_back(c.p);
    c.p += row_bytes;
    t->name_bytes.insert(t->name_bytes.end(), name.begin(), name.end());
    t->name_starts.push_back(t->name_bytes.size());
    fault_line = -1;
  }
  const int64_t rows = static_cast<int64_t>(values_at.size());
  if (fault_line < 0 && rows < header_rows) {
    fault_line = rows + 2;
    fault = "the file ends after " + std::to_string(rows) + " rows; the header says " +
            std::to_string(header_rows);
  }

  // The first row of each share whose values are not all finite (or -1).
  constexpr int64_t kRowsPerThread = 16384;
  const int threads = static_cast<int>(std::clamp<int64_t>(rows / kRowsPerThread, 1, std::max(max_threads, 1)));
  std::vector<int64_t> bad_row(threads, -1);
  std::vector<int> bad_value(threads, 0);
  auto copy = [&](int share) {
    const int64_t first = rows * share / threads, last = rows * (share + 1) / threads;
    for (int64_t row = first; row < last; row++) {
      // Straight into the row's place; the values may stand anywhere in the
      // mapping, so they are copied rather than read in place.
      float* values = t->matrix.get() + row * t->stride;
      memcpy(values, values_at[row], row_bytes);
      for (int i = 0; i < t->dim; i++) {
        if (!std::isfinite(values[i])) {
          bad_row[share] = row;
          bad_value[share] = i + 1;
          return;
        }
      }
      NormaliseInto(t, row, values);
    }
  };
  FirstFailure failure;
  ForkJoin(threads - 1, [&](long long share) { copy(static_cast<int>(share) + 1); }, failure, [&] { copy(0); });
  for (int share = 0; share < threads; share++) {
    if (bad_row[share] >= 0) {
      FailAt(path, bad_row[share] + 2, "value " + std::to_string(bad_value[share]) + " is not a finite number");
    }
  }
  if (fault_line >= 0) FailAt(path, fault_line, fault);
}

// Keeps the first row of every name; later ones are dropped (and warned
// about once) so that a name always means one vector.
void IndexAndCheck(VectorTable* t, const LoadOptions& options) {
  std::vector<int64_t> duplicates;
  BuildIndex(t, &duplicates);
  if (!duplicates.empty()) {
    std::string first_duplicate(t->Name(duplicates[0]));
    int64_t first_duplicate_line = duplicates[0] + 2;
    // Compact the rows that stay, so that every stored row has a name of its own.
    std::vector<char> names;
    std::vector<uint64_t> starts{0};
    std::vector<unsigned char> zero;
    size_t next_duplicate = 0;
    int64_t kept = 0;
    for (int64_t r = 0; r < t->rows; r++) {
      if (next_duplicate < duplicates.size() && duplicates[next_duplicate] == r) {
        next_duplicate++;
        continue;
      }
      std::string_view name = t->Name(r);
      names.insert(names.end(), name.begin(), name.end());
      starts.push_back(names.size());
      zero.push_back(t->zero[r]);
      if (kept != r) memcpy(t->matrix.get() + kept * t->stride, t->Row(r), sizeof(float) * t->stride);
      kept++;
    }
    t->name_bytes = std::move(names);
    t->name_starts = std::move(starts);
    t->zero = std::move(zero);
    t->rows = kept;
    BuildIndex(t, nullptr);
    const size_t n = duplicates.size();
    t->warnings.push_back(t->path + ": " + std::to_string(n) + " duplicate name" + (n > 1 ? "s" : "") +
                          " (first " + Quoted(first_duplicate) + " on line " +
                          std::to_string(first_duplicate_line) + "); the first row of each is kept");
  }
  t->kinds.resize(static_cast<size_t>(t->rows));
  int64_t zeros = 0;
  int64_t first_zero = -1;
  for (int64_t r = 0; r < t->rows; r++) {
    t->kinds[r] = ClassifyName(t->Name(r), options.any_ids);
    if (t->zero[r] && zeros++ == 0) first_zero = r;
  }
  if (zeros > 0) {
    t->warnings.push_back(t->path + ": " + std::to_string(zeros) + " zero vector" +
                          (zeros > 1 ? "s" : "") + " (first " + Quoted(t->Name(first_zero)) +
                          "); never shown as a neighbour");
  }
}

}  // namespace

VectorTable LoadVectors(const std::string& path, const LoadOptions& options) {
  CheckInputFile(path, "vector file", false);
  MappedFile file;
  if (!TryMapFile(path, true, &file)) Fail("cannot read the vector file %s: %s", path.c_str(), strerror(errno));
  VectorTable t;
  t.path = path;
  Cursor c{file.data, file.data + file.size};
  if (file.size == 0) Fail("%s: the file is empty", path.c_str());

  std::string_view first = LineAt(c.p, c.end);
  std::string_view rest = TrimRight(first);
  std::string_view a = NextField(&rest);
  std::string_view b = NextField(&rest);
  std::string_view extra = NextField(&rest);
  int64_t header_rows = -1, header_dim = -1;
  // Two whole numbers are a header, even when they do not fit one: a row
  // named "-3" with the one value 3 would be a strange first row.
  bool has_header = LooksWhole(a) && LooksWhole(b) && extra.empty();
  const char* rows_start;
  if (has_header) {
    if (!ParseCount(a, &header_rows) || !ParseCount(b, &header_dim)) {
      Fail("%s: line 1: the header '%s' is out of range: the row count and the vector length are whole "
           "numbers without a sign, the length from 1 to 100000",
           path.c_str(), Printable(TrimRight(first)).c_str());
    }
    if (header_dim <= 0 || header_dim > 100000) {
      Fail("%s: line 1: a vector length of %lld is out of range", path.c_str(),
           static_cast<long long>(header_dim));
    }
    rows_start = first.data() + first.size() + (first.data() + first.size() < c.end ? 1 : 0);
  } else {
    // No header: a text file whose first row tells the length.
    std::string_view values = TrimRight(first);
    std::string_view name = NextField(&values);
    int64_t n = CountTextValues(values);
    if (name.empty() || n <= 0) {
      Fail("%s: line 1: expected a header 'rows length' or a row of a name and numbers", path.c_str());
    }
    header_dim = n;
    rows_start = c.p;
  }
  t.dim = static_cast<int>(header_dim);
  t.stride = (t.dim + kStrideBlock - 1) / kStrideBlock * kStrideBlock;

  t.binary = has_header && DecideForm(Cursor{rows_start, c.end}, t.dim);

  t.name_starts.push_back(0);
  if (t.binary) {
    size_t reserve_rows = static_cast<size_t>(header_rows);
    size_t max_rows = file.size / (sizeof(float) * static_cast<size_t>(t.dim) + 2) + 1;
    // A header that promises more rows than the file can hold fails once the
    // rows run out; no more than that is allocated.
    if (reserve_rows > max_rows) reserve_rows = max_rows;
    // Every row read is written whole (values and padding) as it is read.
    t.matrix = Allocate(reserve_rows * static_cast<size_t>(t.stride), false);
    t.zero.assign(reserve_rows, 0);
    t.name_starts.reserve(reserve_rows + 1);
    ReadBinaryRows(path, Cursor{rows_start, c.end}, header_rows, options.threads, &t);
    t.rows = static_cast<int64_t>(t.name_starts.size()) - 1;
    t.zero.resize(static_cast<size_t>(t.rows));
  } else {
    std::vector<float> values;
    int64_t first_line = has_header ? 2 : 1;
    ReadTextRows(path, Cursor{rows_start, c.end}, first_line, has_header ? header_rows : -1,
                 t.dim, &t, &values);
    t.rows = static_cast<int64_t>(t.name_starts.size()) - 1;
    t.matrix = AllocateFloats(static_cast<size_t>(t.rows) * static_cast<size_t>(t.stride));
    t.zero.assign(static_cast<size_t>(t.rows), 0);
    for (int64_t r = 0; r < t.rows; r++) NormaliseInto(&t, r, values.data() + r * t.dim);
  }
  IndexAndCheck(&t, options);
  return t;
}

}  // namespace lumora::query
