/*
 * Reads a file or standard input as plain bytes, whether it is gzip, bzip2, xz, zstd or not
 * compressed. Opening only prepares the state; the first read detects the format from the leading
 * bytes and sets up its decoder. Every format draws on one raw buffer, whose unread bytes lie
 * between raw_begin and raw_end, and each step moves raw_begin past what it consumed. For a
 * nonzero n, a read that returns 0 marks the end of the input. Closing releases whatever was
 * opened, and runs on reopening and on destruction too.
 */
#include "base/compressed_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/error.h"

namespace lumora {

namespace {

// Must be at least kCompressionMagicBytes: Start waits for that many bytes, and a smaller buffer
// would fill up and keep it looping.
constexpr size_t kRawBufferBytes = 1 << 20;

// Tops up the raw buffer.
void FillRaw(CompressedInput* in) {
  // Rewinding an emptied buffer makes room again; otherwise raw_end would stay at the buffer's
  // size and nothing more could be read.
  if (in->raw_begin == in->raw_end) in->raw_begin = in->raw_end = 0;
  // One successful read is enough, so data from a slow pipe is passed on at once. The loop repeats
  // only for a call interrupted by a signal.
  while (!in->raw_eof && in->raw_end < in->raw.size()) {
    ssize_t got = read(in->fd, in->raw.data() + in->raw_end, in->raw.size() - in->raw_end);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read %s: %s", in->name.c_str(), strerror(errno));
    }
    if (got == 0) in->raw_eof = true;
    in->raw_end += got;
    if (got > 0) break;
  }
}

bool RawEmpty(const CompressedInput* in) { return in->raw_begin == in->raw_end; }

[[noreturn]] void Corrupt(const CompressedInput* in) {
  Fail("corrupt %s input %s", CompressionName(in->compression), in->name.c_str());
}

[[noreturn]] void Truncated(const CompressedInput* in) {
  Fail("truncated %s input %s", CompressionName(in->compression), in->name.c_str());
}

// raw_begin stays 0 throughout, so short reads add up in the buffer and the detected bytes remain
// there for the decoder.
void Start(CompressedInput* in) {
  // Enough bytes to recognise the format (or the whole input when shorter).
  while (!in->raw_eof && in->raw_end < kCompressionMagicBytes) FillRaw(in);
  in->compression = DetectCompression(in->raw.data(), in->raw_end);
  in->started = true;
  switch (in->compression) {
    case Compression::kGzip:
      // 15 is zlib's largest window; adding 16 makes it expect a gzip header and trailer. The open
      // flag is set only after success, so closing never ends a decoder that failed to start.
      if (inflateInit2(&in->gzip, 15 + 16) != Z_OK) throw std::bad_alloc();
      in->gzip_open = true;
      break;
    case Compression::kBzip2:
      if (BZ2_bzDecompressInit(&in->bzip2, 0, 0) != BZ_OK) throw std::bad_alloc();
      in->bzip2_open = true;
      break;
    case Compression::kXz:
      // Concatenated streams read as one, as xz -d does.
      if (lzma_stream_decoder(&in->xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
      in->xz_open = true;
      break;
    case Compression::kZstd:
      in->zstd = ZSTD_createDStream();
      if (!in->zstd || ZSTD_isError(ZSTD_initDStream(in->zstd))) throw std::bad_alloc();
      break;
    case Compression::kNone:
      break;
  }
}

// One step of xz decompression; the bytes produced.
size_t ReadXz(CompressedInput* in, char* buffer, size_t n) {
  if (RawEmpty(in)) FillRaw(in);
  // At the end of the input the decoder is told so, and says whether the
  // last stream was whole.
  lzma_action action = RawEmpty(in) ? LZMA_FINISH : LZMA_RUN;
  // The pointers are set anew on each call, because FillRaw may have rewound the buffer and the
  // caller may pass another one.
  in->xz.next_in = reinterpret_cast<const uint8_t*>(in->raw.data() + in->raw_begin);
  in->xz.avail_in = in->raw_end - in->raw_begin;
  in->xz.next_out = reinterpret_cast<uint8_t*>(buffer);
  in->xz.avail_out = n;
  lzma_ret rc = lzma_code(&in->xz, action);
  // avail_in is what the decoder left: with raw_end at 1000 and 200 bytes left, reading resumes at
  // 800.
  in->raw_begin = in->raw_end - in->xz.avail_in;
  size_t produced = n - in->xz.avail_out;
  switch (rc) {
    case LZMA_OK:
      break;
    case LZMA_STREAM_END:
      in->stream_done = true;
      break;
    case LZMA_BUF_ERROR:
      // No progress was possible. After LZMA_FINISH that means the input stopped inside a stream;
      // after LZMA_RUN the caller's loop simply tries again.
      if (action == LZMA_FINISH) Truncated(in);
      break;
    case LZMA_MEM_ERROR:
      throw std::bad_alloc();
    default:
      Corrupt(in);
  }
  return produced;
}

}  // namespace

void OpenCompressedInput(const std::string& path, CompressedInput* in) {
  // Releases what an earlier use of the same object held, before the fields are reset.
  CloseCompressedInput(in);
  in->compression = Compression::kNone;
  in->raw_begin = in->raw_end = 0;
  in->raw_eof = in->started = in->stream_done = false;
  in->zstd_pending = 0;
  in->name = path == "-" ? "standard input" : Printable(path);
  if (path == "-") {
    // owns_fd stays false here, so closing leaves standard input open.
    in->fd = 0;
  } else {
    in->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in->fd < 0) Fail("cannot open input %s: %s", in->name.c_str(), strerror(errno));
    in->owns_fd = true;
  }
  in->raw.resize(kRawBufferBytes);
}

size_t ReadCompressedInput(CompressedInput* in, char* buffer, size_t n) {
  if (!in->started) Start(in);

  // The bytes read for detection are still in the buffer and are handed out first.
  if (in->compression == Compression::kNone) {
    if (RawEmpty(in)) FillRaw(in);
    size_t take = std::min(n, in->raw_end - in->raw_begin);
    memcpy(buffer, in->raw.data() + in->raw_begin, take);
    in->raw_begin += take;
    return take;
  }

  size_t produced = 0;
  // A decoder may consume input, such as a header, without producing output. Returning 0 then
  // would look like the end, so the loop goes on until there are bytes or the stream is done.
  while (produced == 0 && !in->stream_done) {
    if (in->compression == Compression::kXz) {
      produced = ReadXz(in, buffer, n);
      continue;
    }
    if (RawEmpty(in)) {
      FillRaw(in);
      if (RawEmpty(in)) {
        // Input over: fine only between zstd frames (gzip and bzip2 streams
        // end with their own mark, seen below).
        if (in->compression != Compression::kZstd || in->zstd_pending != 0) Truncated(in);
        in->stream_done = true;
        break;
      }
    }
    char* next_in = in->raw.data() + in->raw_begin;
    size_t avail_in = in->raw_end - in->raw_begin;
    if (in->compression == Compression::kGzip) {
      in->gzip.next_in = reinterpret_cast<Bytef*>(next_in);
      in->gzip.avail_in = avail_in;
      in->gzip.next_out = reinterpret_cast<Bytef*>(buffer);
      in->gzip.avail_out = n;
      int rc = inflate(&in->gzip, Z_NO_FLUSH);
      in->raw_begin = in->raw_end - in->gzip.avail_in;
      produced = n - in->gzip.avail_out;
      if (rc == Z_STREAM_END) {
        // Another member may follow (concatenated gzip files).
        if (RawEmpty(in)) FillRaw(in);
        // Bytes after a finished member are decoded as a new one, so trailing data that is not
        // gzip ends up as corrupt input.
        if (RawEmpty(in)) in->stream_done = true;
        else inflateReset(&in->gzip);
      } else if (rc == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        Corrupt(in);
      }
    } else if (in->compression == Compression::kBzip2) {
      in->bzip2.next_in = next_in;
      in->bzip2.avail_in = avail_in;
      in->bzip2.next_out = buffer;
      in->bzip2.avail_out = n;
      int rc = BZ2_bzDecompress(&in->bzip2);
      in->raw_begin = in->raw_end - in->bzip2.avail_in;
      produced = n - in->bzip2.avail_out;
      if (rc == BZ_STREAM_END) {
        if (RawEmpty(in)) FillRaw(in);
        // Unlike gzip, each bzip2 stream gets a fresh decoder. The flag is cleared before the next
        // init, so a failure there does not make closing end the old one twice.
        BZ2_bzDecompressEnd(&in->bzip2);
        in->bzip2 = bz_stream{};
        in->bzip2_open = false;
        if (RawEmpty(in)) in->stream_done = true;
        else if (BZ2_bzDecompressInit(&in->bzip2, 0, 0) != BZ_OK) throw std::bad_alloc();
        else in->bzip2_open = true;
      } else if (rc == BZ_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (rc != BZ_OK) {
        Corrupt(in);
      }
    } else {
      ZSTD_inBuffer input{next_in, avail_in, 0};
      ZSTD_outBuffer output{buffer, n, 0};
      size_t rc = ZSTD_decompressStream(in->zstd, &output, &input);
      if (ZSTD_isError(rc)) {
        if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        Corrupt(in);
      }
      // zstd reports the bytes consumed rather than those left, so the count is added.
      in->raw_begin += input.pos;
      produced = output.pos;
      // 0 once a frame is fully decoded and flushed; any other value at the end of the input means
      // a frame was cut short.
      in->zstd_pending = rc;
    }
  }
  return produced;
}

// Clearing the flags and pointers makes a second call harmless, as when an object is closed and
// then destroyed.
void CloseCompressedInput(CompressedInput* in) {
  if (in->gzip_open) inflateEnd(&in->gzip);
  if (in->bzip2_open) BZ2_bzDecompressEnd(&in->bzip2);
  if (in->xz_open) lzma_end(&in->xz);
  in->gzip_open = in->bzip2_open = in->xz_open = false;
  if (in->zstd) ZSTD_freeDStream(in->zstd);
  in->zstd = nullptr;
  if (in->owns_fd && in->fd >= 0) close(in->fd);
  in->fd = -1;
  in->owns_fd = false;
}

CompressedInput::~CompressedInput() { CloseCompressedInput(this); }

}  // namespace lumora
