#include "cli/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/test_support.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

using testing_support::ReadFile;

namespace {

// Padding floats get this value so that a writer reading past layer1_size
// shows it in the file.
constexpr float kPadding = 99.0f;

// Fresh vocabularies with the given texts and zero-filled matrices of
// `size` values a row (padding set to kPadding).
void SetUpModel(const std::vector<std::string>& words, const std::vector<std::string>& synsets, long long size) {
  testing_support::ResetState();
  for (const std::string& w : words) AddWordToVocab(w.c_str());
  for (const std::string& s : synsets) AddWordToSynVocab(s.c_str());
  layer1_size = size;
  layer1_stride = RowStride(size);
  syn0 = AllocateMatrix(vocab_size);
  syn0conc = AllocateMatrix(synsets_vocab_size);
  for (long long r = 0; r < vocab_size; r++)
    for (long long j = size; j < layer1_stride; j++) syn0[r * layer1_stride + j] = kPadding;
  for (long long r = 0; r < synsets_vocab_size; r++)
    for (long long j = size; j < layer1_stride; j++) syn0conc[r * layer1_stride + j] = kPadding;
}

std::vector<std::string> Names(const char* prefix, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(prefix + std::to_string(i));
  return names;
}

void SetRow(float* matrix, long long r, const std::vector<float>& values) {
  for (size_t j = 0; j < values.size(); j++) matrix[r * layer1_stride + j] = values[j];
}

// The file as one fprintf per value would write it.
std::string ExpectedVectorFile() {
  std::string expected = std::to_string(vocab_size + synsets_vocab_size) + " " + std::to_string(layer1_size) + "\n";
  auto add_rows = [&](const vocab_entry* entries, long long n, const float* matrix) {
    for (long long r = 0; r < n; r++) {
      expected += entries[r].text;
      expected += ' ';
      const float* row = matrix + r * layer1_stride;
      for (long long j = 0; j < layer1_size; j++) {
        if (binary) {
          expected.append(reinterpret_cast<const char*>(row + j), sizeof(float));
        } else {
          char text[64];
          expected.append(text, snprintf(text, sizeof(text), "%lf ", static_cast<double>(row[j])));
        }
      }
      expected += '\n';
    }
  };
  add_rows(vocab, vocab_size, syn0);
  add_rows(synsets_vocab, synsets_vocab_size, syn0conc);
  return expected;
}

struct ChildResult {
  int status;
  std::string output;
};

// Runs `body` in a child process with standard output captured, for the
// paths that end the process.
ChildResult RunInChild(const std::string& dir, const std::function<void()>& body) {
  std::string capture = dir + "/.stdout";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(capture.c_str(), "w", stdout)) _exit(127);
    body();
    fflush(stdout);
    _exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ChildResult result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, ReadFile(capture)};
  unlink(capture.c_str());
  return result;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Points output_file at this test's file; call after SetUpModel.
  void UseOutputFile() {
    path_ = dir_ + "/out";
    snprintf(output_file, sizeof(output_file), "%s", path_.c_str());
  }
  std::string Save() {
    SaveOutput();
    return ReadFile(path_);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(OutputTest, TextRowsWordsThenSynsetsWithoutPadding) {
  SetUpModel({"</s>", "ab"}, {"s0000000001x"}, 3);
  UseOutputFile();
  SetRow(syn0, 0, {0.25f, -0.0000004f, 0});
  SetRow(syn0, 1, {-1.5f, 1.0f / 128, 0.9999996f});
  SetRow(syn0conc, 0, {-0.0f, 123.456f, 1e-7f});
  EXPECT_EQ(Save(),
            "3 3\n"
            "</s> 0.250000 -0.000000 0.000000 \n"
            "ab -1.500000 0.007812 1.000000 \n"
            "s0000000001x -0.000000 123.456001 0.000000 \n");
}

TEST_F(OutputTest, BinaryRowsKeepTextsBlanksAndLineFeeds) {
  SetUpModel({"</s>", "x"}, {"syn"}, 2);
  UseOutputFile();
  binary = 1;
  SetRow(syn0, 0, {1.0f, -2.0f});
  SetRow(syn0, 1, {0.5f, 0.25f});
  SetRow(syn0conc, 0, {-0.0f, 3.0f});
  std::string file = Save();
  auto floats = [](float a, float b) {
    float pair[2] = {a, b};
    return std::string(reinterpret_cast<const char*>(pair), sizeof(pair));
  };
  EXPECT_EQ(file, "3 2\n</s> " + floats(1.0f, -2.0f) + "\nx " + floats(0.5f, 0.25f) + "\nsyn " +
                      floats(-0.0f, 3.0f) + "\n");
  // Little-endian IEEE-754 bytes, spelled out once.
  EXPECT_EQ(file.substr(4 + 5, 4), std::string("\x00\x00\x80\x3f", 4));
}

TEST_F(OutputTest, WordsOnlyAndEmptyShapes) {
  struct Case {
    std::vector<std::string> words, synsets;
    long long size;
    int binary;
    const char* expected;
  };
  const Case cases[] = {
      {{"</s>", "a"}, {}, 1, 0, "2 1\n</s> 0.000000 \na 0.000000 \n"},
      {{"</s>"}, {}, 0, 0, "1 0\n</s> \n"},
      {{"</s>"}, {}, 0, 1, "1 0\n</s> \n"},
      {{}, {}, 4, 0, "0 4\n"},
  };
  for (const Case& c : cases) {
    SetUpModel(c.words, c.synsets, c.size);
    UseOutputFile();
    binary = c.binary;
    EXPECT_EQ(Save(), c.expected) << "size " << c.size << " binary " << c.binary;
  }
}

// Rows long enough to cross the writer's buffer boundaries, in the middle of
// a row and (binary) with a row larger than the buffer, against the file that
// one fprintf or fwrite per value gives.
TEST_F(OutputTest, LargeFilesMatchOneCallPerValue) {
  struct Case {
    int words, synsets;
    long long size;
    int binary;
  };
  const Case cases[] = {{40, 7, 5003, 0}, {3, 2, 300001, 1}, {500, 300, 37, 1}};
  for (const Case& c : cases) {
    SetUpModel(Names("w", c.words), Names("s", c.synsets), c.size);
    UseOutputFile();
    binary = c.binary;
    uint64_t state = 7;
    auto fill = [&](float* matrix, long long rows) {
      for (long long r = 0; r < rows; r++)
        for (long long j = 0; j < layer1_size; j++) {
          state = state * 25214903917ull + 11;
          matrix[r * layer1_stride + j] = (static_cast<float>(state >> 40) / 16777216.0f - 0.5f) * 3;
        }
    };
    fill(syn0, vocab_size);
    fill(syn0conc, synsets_vocab_size);
    std::string file = Save();
    std::string expected = ExpectedVectorFile();
    EXPECT_EQ(file.size(), expected.size()) << "size " << c.size << " binary " << c.binary;
    EXPECT_TRUE(file == expected) << "size " << c.size << " binary " << c.binary;
  }
}

TEST_F(OutputTest, UncreatableFileStopsWithItsName) {
  SetUpModel({"</s>"}, {}, 2);
  std::string missing = dir_ + "/no/such/folder/out";
  snprintf(output_file, sizeof(output_file), "%s", missing.c_str());
  ChildResult result = RunInChild(dir_, [] { SaveOutput(); });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "ERROR: cannot create the output file " + missing + ": No such file or directory\n");
}

TEST_F(OutputTest, FullDiskIsReportedNotTruncatedSilently) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (int classes_on = 0; classes_on <= 1; classes_on++) {
    SetUpModel({"</s>", "a"}, {}, 3);
    snprintf(output_file, sizeof(output_file), "/dev/full");
    classes = classes_on;
    ChildResult result = RunInChild(dir_, [] { SaveOutput(); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "ERROR: cannot write the output file /dev/full: No space left on device\n");
  }
}

// --- word classes ---

// The class file parsed back: the class of every word, in index order, after
// checking that each line is "<text> <class>".
std::vector<int> SaveClasses(const std::string& path) {
  SaveOutput();
  std::istringstream in(ReadFile(path));
  std::vector<int> result;
  std::string text;
  int cls;
  while (in >> text >> cls) {
    EXPECT_EQ(text, vocab[result.size()].text);
    result.push_back(cls);
  }
  EXPECT_EQ(result.size(), static_cast<size_t>(vocab_size));
  return result;
}

// The clustering written as the plain loops it is defined by.
std::vector<int> ReferenceClasses(int k) {
  long long size = layer1_size;
  std::vector<int> cl(vocab_size), cn(k);
  std::vector<float> cent(static_cast<size_t>(k) * size);
  for (long long a = 0; a < vocab_size; a++) cl[a] = static_cast<int>(a % k);
  for (int it = 0; it < 10; it++) {
    for (float& c : cent) c = 0;
    for (int& n : cn) n = 1;
    for (long long c = 0; c < vocab_size; c++) {
      for (long long d = 0; d < size; d++) cent[size * cl[c] + d] += syn0[c * layer1_stride + d];
      cn[cl[c]]++;
    }
    for (int b = 0; b < k; b++) {
      float closev = 0;
      for (long long c = 0; c < size; c++) {
        cent[size * b + c] /= static_cast<float>(cn[b]);
        closev += cent[size * b + c] * cent[size * b + c];
      }
      closev = sqrtf(closev);
      for (long long c = 0; c < size; c++) cent[size * b + c] /= closev;
    }
    for (long long c = 0; c < vocab_size; c++) {
      float closev = -10;
      int closeid = 0;
      for (int d = 0; d < k; d++) {
        float x = 0;
        for (long long b = 0; b < size; b++) x += cent[size * d + b] * syn0[c * layer1_stride + b];
        if (x > closev) {
          closev = x;
          closeid = d;
        }
      }
      cl[c] = closeid;
    }
  }
  return cl;
}

TEST_F(OutputTest, ClassFileFormatIsTextEvenWithBinary) {
  SetUpModel({"</s>", "ab", "c"}, {"never"}, 2);
  UseOutputFile();
  classes = 1;
  binary = 1;
  SetRow(syn0, 1, {1, 2});
  SetRow(syn0, 2, {-3, 0.5f});
  EXPECT_EQ(Save(), "</s> 0\nab 0\nc 0\n");
}

// Worked by hand. Words (2,0) (1,0) (0,1) (0,1) (-1,-1) start in classes
// 0 1 0 1 0. First pass: class 0 sums to (1,0) and normalises to (1,0),
// class 1 sums to (1,1) and points at 45 degrees; the words score
// 2|1.41, 1|0.71, 0|0.71, 0|0.71, -1|-1.41 and move to 0 0 1 1 0. Second
// pass: class 0 = (2,-1)/4, direction (0.89,-0.45), class 1 = (0,1); scores
// 1.79|0, 0.89|0, -0.45|1, -0.45|1, -0.45|-1 keep 0 0 1 1 0 from then on.
TEST_F(OutputTest, ClassesOfAHandCheckedExample) {
  SetUpModel({"a", "b", "c", "d", "e"}, {}, 2);
  UseOutputFile();
  classes = 2;
  SetRow(syn0, 0, {2, 0});
  SetRow(syn0, 1, {1, 0});
  SetRow(syn0, 2, {0, 1});
  SetRow(syn0, 3, {0, 1});
  SetRow(syn0, 4, {-1, -1});
  EXPECT_EQ(Save(), "a 0\nb 0\nc 1\nd 1\ne 0\n");
}

TEST_F(OutputTest, ClassEdgeCases) {
  struct Case {
    const char* what;
    int k;
    std::vector<std::vector<float>> rows;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // Equal centroids: the lower class wins the tie, and class 1, empty
      // from then on, has not-a-number scores that never win.
      {"tie", 2, {{1, 0}, {1, 0}}, {0, 0}},
      // Three words in their own classes; classes 3 to 39 are empty from the
      // start (40 also spans more than one block of classes).
      {"more classes than words", 40, {{1, 0}, {0, 1}, {-1, 0}}, {0, 1, 2}},
      // All scores of the last word are -0.5: the first class that beats -10
      // keeps it, the unused classes of the block do not.
      {"negative best score", 2, {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {-0.5f, 0}}, {0, 0, 0, 0, 0}},
      // Not-a-number vectors score nothing and stay in class 0.
      {"nan row", 2, {{1, 0}, {NAN, 0}, {0, 1}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SetUpModel(Names("w", static_cast<int>(c.rows.size())), {}, 2);
    UseOutputFile();
    classes = c.k;
    for (size_t r = 0; r < c.rows.size(); r++) SetRow(syn0, static_cast<long long>(r), c.rows[r]);
    EXPECT_EQ(SaveClasses(path_), c.expected) << c.what;
  }
}

// Scores of -10 or lower never win: with 1000 words (1,0) in class 0 and
// 1000 words (0.8,0.6) in class 1, the centroids are (1,0) and about
// (0.8,0.6). The word (-20,0) scores -20 and -16 and keeps class 0 although
// class 1 is "closer"; the word (-10,0) scores exactly -10 and about -8 and
// goes to class 1.
TEST_F(OutputTest, ScoresAtOrBelowMinusTenLeaveClassZero) {
  const int n = 2000;
  SetUpModel(Names("w", n + 2), {}, 2);
  UseOutputFile();
  classes = 2;
  for (int r = 0; r < n; r++) SetRow(syn0, r, r % 2 == 0 ? std::vector<float>{1, 0} : std::vector<float>{0.8f, 0.6f});
  SetRow(syn0, n, {-20, 0});
  SetRow(syn0, n + 1, {-10, 0});
  std::vector<int> got = SaveClasses(path_);
  ASSERT_EQ(got.size(), static_cast<size_t>(n + 2));
  EXPECT_EQ(got[n], 0);
  EXPECT_EQ(got[n + 1], 1);
  for (int r = 0; r < n; r++) ASSERT_EQ(got[r], r % 2) << "word " << r;
}

// The blocked scoring must round exactly as the plain loops: random vectors
// give many near ties, and any change in a sum's order shows up as a
// different class somewhere.
TEST_F(OutputTest, ClassesMatchPlainLoopsOnRandomVectors) {
  struct Case {
    int words;
    long long size;
    int k;
  };
  const Case cases[] = {{203, 7, 3}, {203, 7, 33}, {1001, 13, 70}, {50, 100, 1}, {37, 4, 32}, {300, 1, 5}};
  for (const Case& c : cases) {
    SetUpModel(Names("w", c.words), {"s"}, c.size);
    UseOutputFile();
    classes = c.k;
    uint64_t state = 99 + c.k;
    for (long long r = 0; r < vocab_size; r++)
      for (long long j = 0; j < layer1_size; j++) {
        state = state * 25214903917ull + 11;
        syn0[r * layer1_stride + j] = static_cast<float>(state >> 40) / 16777216.0f - 0.5f;
      }
    std::vector<int> expected = ReferenceClasses(c.k);
    EXPECT_EQ(SaveClasses(path_), expected) << c.words << " words, size " << c.size << ", " << c.k << " classes";
  }
}

}  // namespace
