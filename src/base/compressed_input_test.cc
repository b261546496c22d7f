/*
 * Compresses small texts in memory with zlib, bzip2, liblzma and zstd, writes the bytes to a
 * scratch file and reads them back through CompressedInput. One test goes over inputs that must be
 * read whole with their compression detected; the other goes over damaged ones, whose error must
 * tell the trouble and name the file. Both read through ReadAll, which turns a thrown Error into a
 * false return and a message.
 */
#include "base/compressed_input.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "testing/test_support.h"

namespace lumora {

namespace {

std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper; without it the bytes would not begin with 1f 8b and would not be recognised.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the stream's settings, so it is asked for after deflateInit2. With this
  // much room a single deflate call with Z_FINISH ends the stream, and no loop is needed.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = text.size();
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Bzip2(const std::string& text) {
  // Leaves room for text that grows when compressed: for "first\n" it is 6 + 0 + 700 = 706 bytes.
  // size goes in as that room and comes back as the length written.
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  unsigned int size = out.size();
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), text.size(), 9, 0, 0);
  out.resize(size);
  return out;
}

std::string Xz(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // The encoder writes from out[size] on and advances size, so it must start at 0 and ends as the
  // compressed length.
  size_t size = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &size, out.size());
  out.resize(size);
  return out;
}

std::string Zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  // The inner call runs before the resize, so it has the whole bound to write into.
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

// Some text that compresses, with every byte value in it.
std::string Sample() {
  std::string text;
  // The numbers jump about (0, 919, 838, ...), and the text comes to some 418 KB. The largest
  // product, 19999 * 7919 = 158372081, still fits an int.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the bank\n";
  for (int b = 0; b < 256; ++b) text += char(b);
  return text;
}

class Input : public testing_support::ScratchDirTest {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Reads the file whole through small reads; false with *error on failure.
  bool ReadAll(const std::string& path, std::string* text, std::string* error, Compression* seen = nullptr) {
    try {
      // Declared inside the try, so that an error thrown half-way through still destroys it, which
      // closes the file.
      CompressedInput in;
      OpenCompressedInput(path, &in);
      // Far smaller than the sample and not a power of two, so reads end in the middle of lines
      // and the input must keep its state from one call to the next.
      char buffer[777];
      size_t got;
      while ((got = ReadCompressedInput(&in, buffer, sizeof buffer)) > 0) text->append(buffer, got);
      if (seen) *seen = in.compression;
      return true;
    } catch (const Error& e) {
      *error = e.what();
      return false;
    }
  }
};

// Joined streams must come out as one text: a reader that stopped at the first stream's end would
// give only "first\n". The empty streams must yield no bytes and still report their compression.
TEST_F(Input, CompressedInputIsRecognisedAndReadWhole) {
  const std::string text = Sample();
  struct Case {
    const char* name;
    std::string bytes;
    Compression compression;
    std::string expected;
  } cases[] = {
      {"plain", text, Compression::kNone, text},
      {"empty", "", Compression::kNone, ""},
      {"short", "a", Compression::kNone, "a"},
      {"gzip", Gzip(text), Compression::kGzip, text},
      {"two gzip members", Gzip("first\n") + Gzip("second\n"), Compression::kGzip, "first\nsecond\n"},
      {"bzip2", Bzip2(text), Compression::kBzip2, text},
      {"two bzip2 streams", Bzip2("first\n") + Bzip2("second\n"), Compression::kBzip2, "first\nsecond\n"},
      {"xz", Xz(text), Compression::kXz, text},
      {"two xz streams", Xz("first\n") + Xz("second\n"), Compression::kXz, "first\nsecond\n"},
      {"empty xz", Xz(""), Compression::kXz, ""},
      // Text that merely begins like a bzip2 header is text.
      {"BZh text", "BZh9 is not a header\n", Compression::kNone, "BZh9 is not a header\n"},
      {"zstd", Zstd(text), Compression::kZstd, text},
      {"two zstd frames", Zstd("first\n") + Zstd("second\n"), Compression::kZstd, "first\nsecond\n"},
      {"empty gzip", Gzip(""), Compression::kGzip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(Path("in"), c.bytes);
    std::string read, error;
    Compression seen;
    // Has to stop the test on failure, since ReadAll sets seen only on success and the next check
    // reads it.
    ASSERT_TRUE(ReadAll(Path("in"), &read, &error, &seen)) << error;
    EXPECT_EQ(seen, c.compression);
    // Compared with == so that a mismatch does not print two texts of hundreds of kilobytes.
    EXPECT_TRUE(read == c.expected);
  }
}

TEST_F(Input, CorruptOrTruncatedInputIsAnError) {
  const std::string text = Sample();
  std::string gz = Gzip(text), bz = Bzip2(text), zs = Zstd(text), xz = Xz(text);
  std::string flipped_gz = gz, flipped_bz = bz, flipped_zs = zs, flipped_xz = xz;
  // Damage in the middle leaves the magic bytes whole, so the format is still recognised and the
  // fault is met while decoding. XOR with a non-zero value is sure to change the byte.
  flipped_xz[xz.size() / 2] ^= 0x55;
  flipped_gz[gz.size() / 2] ^= 0x55;
  flipped_bz[bz.size() / 2] ^= 0x55;
  flipped_zs[zs.size() / 2] ^= 0x55;
  // Without the last 4 of gzip's 8 trailer bytes all the text can still be decoded, yet the input
  // must count as cut short.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"gzip cut short", gz.substr(0, gz.size() / 2), "truncated gzip"},
      {"gzip without its trailer", gz.substr(0, gz.size() - 4), "truncated gzip"},
      {"gzip damaged", flipped_gz, "corrupt gzip"},
      {"gzip then garbage", gz + "garbage", "corrupt gzip"},
      {"bzip2 cut short", bz.substr(0, bz.size() / 2), "truncated bzip2"},
      {"bzip2 damaged", flipped_bz, "corrupt bzip2"},
      {"xz cut short", xz.substr(0, xz.size() / 2), "truncated xz"},
      {"xz without its footer", xz.substr(0, xz.size() - 6), "truncated xz"},
      {"xz damaged", flipped_xz, "corrupt xz"},
      {"xz then garbage", xz + "garbage", "xz input"},
      {"zstd cut short", zs.substr(0, zs.size() / 2), "truncated zstd"},
      {"zstd damaged", flipped_zs, "zstd"},
      {"only a magic", "\x28\xb5\x2f\xfd", "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(Path("in"), c.bytes);
    std::string read, error;
    EXPECT_FALSE(ReadAll(Path("in"), &read, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(Path("in")), std::string::npos) << error;
  }
  std::string read, error;
  EXPECT_FALSE(ReadAll(Path("missing"), &read, &error));
  EXPECT_NE(error.find("cannot open input " + Path("missing")), std::string::npos) << error;
  // A name's control bytes are shown escaped, not sent to the terminal.
  error.clear();
  EXPECT_FALSE(ReadAll(Path("\x1b[2J"), &read, &error));
  EXPECT_NE(error.find("cannot open input " + Path("\\x1b[2J")), std::string::npos) << error;
}

}  // namespace

}  // namespace lumora
