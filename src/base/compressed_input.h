#pragma once
// An input read as bytes from a file or standard input; gzip, bzip2, xz and
// zstd input is decompressed on the fly, recognised by its first bytes
// (base/file_checks.h), so that no program needs to be told.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <string>
#include <vector>

#include "base/file_checks.h"

namespace lumora {

struct CompressedInput {
  CompressedInput() = default;
  CompressedInput(const CompressedInput&) = delete;
  CompressedInput& operator=(const CompressedInput&) = delete;
  ~CompressedInput();

  std::string name;  // for messages, printable
  int fd = -1;
  bool owns_fd = false;
  Compression compression = Compression::kNone;
  std::vector<char> raw;  // compressed bytes read ahead
  size_t raw_begin = 0, raw_end = 0;
  bool raw_eof = false;
  bool started = false;      // compression has been detected
  bool stream_done = false;  // the last compressed stream ended
  bool gzip_open = false, bzip2_open = false, xz_open = false;
  z_stream gzip{};
  bz_stream bzip2{};
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_DStream* zstd = nullptr;
  size_t zstd_pending = 0;  // non-zero while a zstd frame is unfinished
};

// Opens path ("-" for standard input); fails with "cannot open input X: why".
void OpenCompressedInput(const std::string& path, CompressedInput* in);

// Reads up to n decompressed bytes into buffer: the count, 0 at the end.
// Fails when the input is unreadable, corrupt or cut short.
size_t ReadCompressedInput(CompressedInput* in, char* buffer, size_t n);

// Ends the decompression and closes the file (also done on destruction).
void CloseCompressedInput(CompressedInput* in);

}  // namespace lumora
