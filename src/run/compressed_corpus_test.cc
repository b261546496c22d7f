// End-to-end runs of the trainer on compressed corpora: the text is the
// decompressed one, whatever the format and the number of workers, and a
// stream that breaks off fails the run with nothing written.
#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lumora {

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::RunLumora;
using testing_support::RunResult;
using testing_support::WriteFile;

std::string Gzip(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Bzip2(const std::string& text) {
  unsigned int size = static_cast<unsigned int>(text.size() + text.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                               static_cast<unsigned int>(text.size()), 9, 0, 0) != BZ_OK)
    abort();
  out.resize(size);
  return out;
}

std::string Xz(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t size = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                              text.size(), reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
    abort();
  out.resize(size);
  return out;
}

std::string Zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  if (ZSTD_isError(size)) abort();
  out.resize(size);
  return out;
}

struct Format {
  const char* suffix;
  std::string (*compress)(const std::string&);
} const kFormats[] = {{"gz", Gzip}, {"bz2", Bzip2}, {"xz", Xz}, {"zst", Zstd}};

// A run that hangs ends by the alarm (status -1) rather than hang the test.
void Alarm() { alarm(120); }

// Lines of words drawn from a small vocabulary, some empty, some with a
// carriage return, the last without a line feed (its last token is left out
// by the token rules, the line by the chunked reading).
std::string MakeCorpus(int lines) {
  std::string text;
  unsigned state = 7;
  for (int i = 0; i < lines; i++) {
    state = state * 1103515245u + 12345u;
    const int words = static_cast<int>(state >> 16) % 25;
    for (int k = 0; k < words; k++) {
      state = state * 1103515245u + 12345u;
      text += (k ? " " : "") + std::string("w") + std::to_string((state >> 16) % 150);
    }
    text += i % 97 == 5 ? "\r\n" : "\n";
  }
  return text + "w1 w2 w3";
}

class CompressedCorpus : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // Trains on `train` into `out`.vec and `out`.voc.
  RunResult Train(const std::string& train, const std::string& out, const std::string& threads,
                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-train", train,  "-output", out + ".vec", "-threads", threads, "-iter", "2",
                                     "-size",  "12",   "-min-count", "1",       "-binary",  "0",     "-debug", "1"};
    if (std::find(more.begin(), more.end(), "-read-vocab") == more.end()) {
      args.push_back("-save-vocab");
      args.push_back(out + ".voc");
    }
    args.insert(args.end(), more.begin(), more.end());
    return RunLumora(args, dir_, Alarm);
  }

  std::string dir_;
};

// The closing line's count of words trained.
std::string TrainedWords(const std::string& errors) {
  size_t at = errors.find("lumora: trained ");
  if (at == std::string::npos) return "";
  at += 16;
  return errors.substr(at, errors.find(' ', at) - at);
}

// Every value of a text vectors file is finite, and there are `rows` rows.
void ExpectFiniteVectors(const std::string& file, long long rows) {
  std::istringstream in(file);
  long long count = 0, size = 0;
  ASSERT_TRUE(in >> count >> size);
  EXPECT_EQ(count, rows);
  std::string name;
  for (long long r = 0; r < count; r++) {
    ASSERT_TRUE(in >> name);
    for (long long j = 0; j < size; j++) {
      std::string value;
      ASSERT_TRUE(in >> value) << name;
      EXPECT_TRUE(std::isfinite(std::strtod(value.c_str(), nullptr))) << name << " " << value;
    }
  }
}

// One worker reads the decompressed text in order, as it reads a plain
// file, so vectors and vocabulary are the plain corpus's to the byte; four
// workers build the same vocabulary and train every word once per pass.
TEST_F(CompressedCorpus, TrainsAsItsText) {
  const std::string text = MakeCorpus(3000);
  WriteFile(Path("corpus.txt"), text);
  RunResult plain = Train("corpus.txt", "plain1", "1");
  ASSERT_EQ(plain.status, 0) << plain.errors;
  RunResult plain4 = Train("corpus.txt", "plain4", "4");
  ASSERT_EQ(plain4.status, 0) << plain4.errors;
  const std::string vocabulary = ReadFile(Path("plain1.voc"));
  const long long rows = std::count(vocabulary.begin(), vocabulary.end(), '\n');
  for (const Format& f : kFormats) {
    const std::string name = std::string("corpus.") + f.suffix;
    WriteFile(Path(name), f.compress(text));
    RunResult one = Train(name, std::string("one.") + f.suffix, "1");
    ASSERT_EQ(one.status, 0) << name << one.errors;
    // The same counts after the first line, which names the file.
    EXPECT_EQ(one.output.substr(one.output.find('\n')), plain.output.substr(plain.output.find('\n')));
    EXPECT_EQ(ReadFile(Path(std::string("one.") + f.suffix + ".vec")), ReadFile(Path("plain1.vec"))) << name;
    EXPECT_EQ(ReadFile(Path(std::string("one.") + f.suffix + ".voc")), vocabulary) << name;

    RunResult four = Train(name, std::string("four.") + f.suffix, "4");
    ASSERT_EQ(four.status, 0) << name << four.errors;
    EXPECT_EQ(ReadFile(Path(std::string("four.") + f.suffix + ".voc")), vocabulary) << name;
    EXPECT_EQ(TrainedWords(four.errors), TrainedWords(plain4.errors)) << name << four.errors;
    ExpectFiniteVectors(ReadFile(Path(std::string("four.") + f.suffix + ".vec")), rows);
  }
}

// A corpus of several chunks, in two concatenated streams: the workers
// between them still train each word once per pass.
TEST_F(CompressedCorpus, ManyChunksAndConcatenatedStreams) {
  const std::string first = MakeCorpus(150000), second = MakeCorpus(60000);
  WriteFile(Path("corpus.txt"), first + "\n" + second);
  WriteFile(Path("corpus.zst"), Zstd(first + "\n") + Zstd(second));
  RunResult plain = Train("corpus.txt", "plain", "6");
  ASSERT_EQ(plain.status, 0) << plain.errors;
  RunResult packed = Train("corpus.zst", "packed", "6");
  ASSERT_EQ(packed.status, 0) << packed.errors;
  EXPECT_FALSE(TrainedWords(packed.errors).empty());
  EXPECT_EQ(TrainedWords(packed.errors), TrainedWords(plain.errors));
  EXPECT_EQ(ReadFile(Path("packed.voc")), ReadFile(Path("plain.voc")));
}

// A vocabulary read from a file: the corpus is first read by training.
TEST_F(CompressedCorpus, WithAVocabularyRead) {
  const std::string text = MakeCorpus(2000);
  WriteFile(Path("corpus.txt"), text);
  WriteFile(Path("corpus.xz"), Xz(text));
  ASSERT_EQ(Train("corpus.txt", "plain", "1").status, 0);
  RunResult plain = Train("corpus.txt", "plain_read", "1", {"-read-vocab", "plain.voc"});
  ASSERT_EQ(plain.status, 0) << plain.errors;
  RunResult one = Train("corpus.xz", "read1", "1", {"-read-vocab", "plain.voc"});
  ASSERT_EQ(one.status, 0) << one.errors;
  EXPECT_EQ(ReadFile(Path("read1.vec")), ReadFile(Path("plain_read.vec")));
  RunResult three = Train("corpus.xz", "read3", "3", {"-read-vocab", "plain.voc"});
  ASSERT_EQ(three.status, 0) << three.errors;
  RunResult plain3 = Train("corpus.txt", "plain3", "3", {"-read-vocab", "plain.voc"});
  EXPECT_EQ(TrainedWords(three.errors), TrainedWords(plain3.errors));
}

// A stream cut short fails the run with the decompression's one message,
// exit status 1, and no output: in the vocabulary pass, and, with a
// vocabulary read from a file, in training (the reader thread's failure
// reaches the waiting workers, or the one worker's).
TEST_F(CompressedCorpus, TruncatedStreamFailsTheRun) {
  const std::string text = MakeCorpus(40000);
  WriteFile(Path("corpus.txt"), text);
  ASSERT_EQ(Train("corpus.txt", "plain", "1").status, 0);
  for (const Format& f : kFormats) {
    const std::string packed = f.compress(text);
    const std::string name = std::string("cut.") + f.suffix;
    WriteFile(Path(name), packed.substr(0, packed.size() * 2 / 3));
    const std::string message = std::string("ERROR: truncated ") +
                                (f.compress == Gzip ? "gzip" : f.compress == Bzip2 ? "bzip2"
                                                               : f.compress == Xz  ? "xz"
                                                                                   : "zstd") +
                                " input " + name + "\n";
    struct Run {
      const char* threads;
      std::vector<std::string> more;
    } runs[] = {{"1", {}}, {"4", {}}, {"1", {"-read-vocab", "plain.voc"}}, {"4", {"-read-vocab", "plain.voc"}}};
    for (const Run& run : runs) {
      SCOPED_TRACE(name + " -threads " + run.threads + (run.more.empty() ? "" : " -read-vocab"));
      RunResult r = Train(name, "out", run.threads, run.more);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("ERROR"), r.output.rfind("ERROR")) << r.output;
      EXPECT_NE(r.errors.find(message), std::string::npos) << r.errors;
      EXPECT_FALSE(FileExists(Path("out.vec")));
      EXPECT_FALSE(FileExists(Path("out.voc")));
    }
  }
}

}  // namespace

}  // namespace lumora
