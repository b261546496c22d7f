/*
 * Delivers decompressed bytes on demand, with one InputStream holding all state between calls.
 * OpenInput comes first, then ReadInput until it returns 0 or -1, then CloseInput. The first
 * ReadInput detects the format and starts its decoder; after that each call tops up the raw buffer
 * when it is empty, feeds it to the decoder and moves raw_begin past what was consumed.
 * Concatenated compressed streams are read as one text, and input that ends inside a stream is an
 * error.
 */
#include "annotate/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumora::annotate {

namespace {

constexpr size_t kRawBufferBytes = 1 << 20;

// Tops up the raw buffer; false on a read error.
bool FillRaw(InputStream* in, std::string* error) {
  // Once everything is consumed both ends return to 0, which frees the whole buffer for the next
  // read.
  if (in->raw_begin == in->raw_end) in->raw_begin = in->raw_end = 0;
  while (!in->raw_eof && in->raw_end < in->raw.size()) {
    ssize_t got = read(in->fd, in->raw.data() + in->raw_end, in->raw.size() - in->raw_end);
    if (got < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      *error = "cannot read " + in->name + ": " + strerror(errno);
      return false;
    }
    if (got == 0) in->raw_eof = true;
    in->raw_end += got;
    // One successful read is enough. Waiting for a full buffer would hold back data that a pipe
    // has already delivered.
    if (got > 0) break;
  }
  return true;
}

// Straight after a successful FillRaw, true means that the input is over.
bool RawEmpty(const InputStream* in) { return in->raw_begin == in->raw_end; }

std::string Corrupt(const InputStream* in, const char* format) {
  return "corrupt " + std::string(format) + " input " + in->name;
}

std::string Truncated(const InputStream* in, const char* format) {
  return "truncated " + std::string(format) + " input " + in->name;
}

}  // namespace

// Each length test comes before the bytes it guards, so input shorter than a signature, such as
// the single byte "a", counts as plain.
Compression DetectCompression(const char* bytes, size_t n) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  if (n >= 2 && b[0] == 0x1f && b[1] == 0x8b) return Compression::kGzip;
  if (n >= 3 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h') return Compression::kBzip2;
  if (n >= 4 && b[0] == 0x28 && b[1] == 0xb5 && b[2] == 0x2f && b[3] == 0xfd) return Compression::kZstd;
  return Compression::kNone;
}

bool OpenInput(const std::string& path, InputStream* in, std::string* error) {
  in->name = path == "-" ? "standard input" : path;
  if (path == "-") {
    // owns_fd stays false here, so CloseInput leaves standard input open.
    in->fd = 0;
  } else {
    in->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in->fd < 0) return *error = "cannot open input " + path + ": " + strerror(errno), false;
    in->owns_fd = true;
  }
  // FillRaw reads no further than this size and never grows the buffer.
  in->raw.resize(kRawBufferBytes);
  return true;
}

long ReadInput(InputStream* in, char* buffer, size_t n, std::string* error) {
  if (!in->started) {
    // Enough bytes to recognise the format (or the whole input when shorter).
    while (!in->raw_eof && in->raw_end < 4)
      if (!FillRaw(in, error)) return -1;
    // raw_begin is still 0, so the signature bytes are only looked at and still reach the decoder
    // or the caller.
    in->compression = DetectCompression(in->raw.data(), in->raw_end);
    in->started = true;
    if (in->compression == Compression::kGzip) {
      // 15 is zlib's largest window; adding 16 makes it expect a gzip header and trailer.
      if (inflateInit2(&in->gzip, 15 + 16) != Z_OK) return *error = "cannot start zlib", -1;
    } else if (in->compression == Compression::kBzip2) {
      if (BZ2_bzDecompressInit(&in->bzip2, 0, 0) != BZ_OK) return *error = "cannot start libbz2", -1;
    } else if (in->compression == Compression::kZstd) {
      in->zstd = ZSTD_createDStream();
      if (!in->zstd || ZSTD_isError(ZSTD_initDStream(in->zstd))) return *error = "cannot start libzstd", -1;
    }
  }

  if (in->compression == Compression::kNone) {
    if (RawEmpty(in) && !FillRaw(in, error)) return -1;
    // A count below n is not the end: it may only mean that the buffer held less. Only 0 ends the
    // input.
    size_t take = std::min(n, in->raw_end - in->raw_begin);
    memcpy(buffer, in->raw.data() + in->raw_begin, take);
    in->raw_begin += take;
    return take;
  }

  size_t produced = 0;
  // A decoder can consume headers without yielding a byte. Returning 0 then would look like the
  // end, so the loop goes on until there is output or the last stream is done.
  while (produced == 0 && !in->stream_done) {
    if (RawEmpty(in)) {
      if (!FillRaw(in, error)) return -1;
      if (RawEmpty(in)) {
        // Input over: fine only between streams.
        bool between = in->compression == Compression::kZstd ? in->zstd_pending == 0 : false;
        if (!between) {
          const char* format = in->compression == Compression::kGzip ? "gzip"
                               : in->compression == Compression::kBzip2 ? "bzip2" : "zstd";
          return *error = Truncated(in, format), -1;
        }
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
      // The decoder reports what it left: with raw_end 1000 and 200 bytes unread, raw_begin
      // becomes 800.
      in->raw_begin = in->raw_end - in->gzip.avail_in;
      produced = n - in->gzip.avail_out;
      if (rc == Z_STREAM_END) {
        // Another member may follow (concatenated gzip files).
        if (RawEmpty(in) && !FillRaw(in, error)) return -1;
        // Bytes produced by this same call are still returned; the next call skips the loop and
        // returns 0.
        if (RawEmpty(in)) in->stream_done = true;
        else inflateReset(&in->gzip);
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        // Z_BUF_ERROR is let through because it only says that no progress was possible this time.
        return *error = Corrupt(in, "gzip"), -1;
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
        if (RawEmpty(in) && !FillRaw(in, error)) return -1;
        // libbz2 has no reset, so a following stream needs a decoder ended, cleared and started
        // again.
        BZ2_bzDecompressEnd(&in->bzip2);
        in->bzip2 = bz_stream{};
        if (RawEmpty(in)) in->stream_done = true;
        else if (BZ2_bzDecompressInit(&in->bzip2, 0, 0) != BZ_OK) return *error = "cannot start libbz2", -1;
      } else if (rc != BZ_OK) {
        return *error = Corrupt(in, "bzip2"), -1;
      }
    } else {
      ZSTD_inBuffer input{next_in, avail_in, 0};
      ZSTD_outBuffer output{buffer, n, 0};
      size_t rc = ZSTD_decompressStream(in->zstd, &output, &input);
      if (ZSTD_isError(rc)) return *error = Corrupt(in, "zstd"), -1;
      in->raw_begin += input.pos;
      produced = output.pos;
      // zstd returns 0 once a frame is fully decoded and flushed, which is what makes an end of
      // input acceptable above.
      in->zstd_pending = rc;
    }
  }
  return produced;
}

void CloseInput(InputStream* in) {
  if (in->started) {
    if (in->compression == Compression::kGzip) inflateEnd(&in->gzip);
    // With stream_done set, ReadInput has already ended this decoder.
    if (in->compression == Compression::kBzip2 && !in->stream_done) BZ2_bzDecompressEnd(&in->bzip2);
  }
  if (in->zstd) ZSTD_freeDStream(in->zstd);
  in->zstd = nullptr;
  if (in->owns_fd && in->fd >= 0) close(in->fd);
  in->fd = -1;
}

}  // namespace lumora::annotate
