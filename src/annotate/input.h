#pragma once
// The input, read as bytes from a file or standard input; gzip, bzip2 and
// zstd input is decompressed on the fly, recognised by its first bytes.

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace lumora::annotate {

enum class Compression { kNone, kGzip, kBzip2, kZstd };

struct InputStream {
  std::string name;  // for messages
  int fd = -1;
  bool owns_fd = false;
  Compression compression = Compression::kNone;
  std::vector<char> raw;  // compressed bytes read ahead
  size_t raw_begin = 0, raw_end = 0;
  bool raw_eof = false;
  bool started = false;      // compression has been detected
  bool stream_done = false;  // the last compressed stream ended
  z_stream gzip{};
  bz_stream bzip2{};
  ZSTD_DStream* zstd = nullptr;
  size_t zstd_pending = 0;  // non-zero while a zstd frame is unfinished
};

// Opens path ("-" for standard input). False with *error when it cannot.
bool OpenInput(const std::string& path, InputStream* in, std::string* error);

// Reads up to n decompressed bytes into buffer: the count, 0 at the end,
// -1 with *error set when the input is unreadable, corrupt or cut short.
long ReadInput(InputStream* in, char* buffer, size_t n, std::string* error);

void CloseInput(InputStream* in);

// The compression that a file beginning with these bytes uses.
Compression DetectCompression(const char* bytes, size_t n);

}  // namespace lumora::annotate
