/*
 * Checks the input reader by round trip: text is compressed in memory with the real libraries,
 * written to a file in a temporary folder and read back through OpenInput, ReadInput and
 * CloseInput. One table holds inputs that must come back unchanged with the right format detected,
 * the other holds damaged or shortened ones that must fail with a message naming the format and
 * the path.
 */
#include "annotate/input.h"

#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

std::string Gzip(const std::string& text) {
  z_stream z{};
  // 15 + 16 asks zlib for a gzip wrapper, matching what ReadInput expects.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound plus spare room lets a single deflate call with Z_FINISH complete the stream.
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
  // libbz2 asks for room of 1% plus 600 bytes beyond the source; this gives slightly more.
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  // Goes in as the room available and comes back as the bytes written.
  unsigned int size = out.size();
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), text.size(), 9, 0, 0);
  out.resize(size);
  return out;
}

std::string Zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

// Some text that compresses, with every byte value in it.
std::string Sample() {
  std::string text;
  // The numbers jump about (0, 919, 838, ...) and repeat every 1000 lines, giving roughly 418,000
  // bytes in all.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the bank\n";
  // b is an int because a char could not count to 256.
  for (int b = 0; b < 256; ++b) text += char(b);
  return text;
}

class Input : public annotate_testing::TempDirTest {
 protected:
  // Reads the file whole through small reads; false with *error on failure.
  bool ReadAll(const std::string& path, std::string* text, std::string* error, Compression* seen = nullptr) {
    InputStream in;
    if (!OpenInput(path, &in, error)) return false;
    // Far smaller than the sample, so reading it takes over 500 calls and the decoders must carry
    // output from one call to the next.
    char buffer[777];
    long got;
    while ((got = ReadInput(&in, buffer, sizeof buffer, error)) > 0) text->append(buffer, got);
    // The format is known only after the first ReadInput, hence the copy here rather than after
    // OpenInput.
    if (seen) *seen = in.compression;
    CloseInput(&in);
    // The loop ends on 0 or -1, and only 0 means the input was read to its end.
    return got == 0;
  }
};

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
      {"zstd", Zstd(text), Compression::kZstd, text},
      {"two zstd frames", Zstd("first\n") + Zstd("second\n"), Compression::kZstd, "first\nsecond\n"},
      {"empty gzip", Gzip(""), Compression::kGzip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    annotate_testing::WriteBytes(Path("in"), c.bytes);
    std::string read, error;
    Compression seen;
    ASSERT_TRUE(ReadAll(Path("in"), &read, &error, &seen)) << error;
    EXPECT_EQ(seen, c.compression);
    // Comparing to a bool keeps a failure from printing the whole sample, which includes
    // unprintable bytes.
    EXPECT_TRUE(read == c.expected);
  }
}

TEST_F(Input, CorruptOrTruncatedInputIsAnError) {
  const std::string text = Sample();
  std::string gz = Gzip(text), bz = Bzip2(text), zs = Zstd(text);
  std::string flipped_gz = gz, flipped_bz = bz, flipped_zs = zs;
  // XOR with a non-zero value is certain to change the byte, whatever it was.
  flipped_gz[gz.size() / 2] ^= 0x55;
  flipped_bz[bz.size() / 2] ^= 0x55;
  flipped_zs[zs.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
    // A part of the expected message. The damaged zstd case and the bare signature name only the
    // format, so a corrupt or a truncated report passes.
    const char* message;
  } cases[] = {
      {"gzip cut short", gz.substr(0, gz.size() / 2), "truncated gzip"},
      {"gzip without its trailer", gz.substr(0, gz.size() - 4), "truncated gzip"},
      {"gzip damaged", flipped_gz, "corrupt gzip"},
      {"gzip then garbage", gz + "garbage", "corrupt gzip"},
      {"bzip2 cut short", bz.substr(0, bz.size() / 2), "truncated bzip2"},
      {"bzip2 damaged", flipped_bz, "corrupt bzip2"},
      {"zstd cut short", zs.substr(0, zs.size() / 2), "truncated zstd"},
      {"zstd damaged", flipped_zs, "zstd"},
      {"only a magic", "\x28\xb5\x2f\xfd", "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    annotate_testing::WriteBytes(Path("in"), c.bytes);
    std::string read, error;
    EXPECT_FALSE(ReadAll(Path("in"), &read, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(Path("in")), std::string::npos) << error;
  }
  std::string read, error;
  // This one fails in OpenInput, before any byte is read.
  EXPECT_FALSE(ReadAll(Path("missing"), &read, &error));
  EXPECT_NE(error.find("cannot open input " + Path("missing")), std::string::npos) << error;
}

}  // namespace

}  // namespace lumora::annotate
