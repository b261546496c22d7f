#include "output/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "output/plain_word_classes.h"
#include "testing/test_support.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

namespace lumora {

using testing_support::ReadFile;

namespace {

// Padding floats get this value so that a writer reading past layer1_size
// shows it in the file.
constexpr float kPadding = 99.0f;

std::vector<std::string> Names(const char* prefix, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(prefix + std::to_string(i));
  return names;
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
    settings.output_file = path_;
  }
  std::string Save() {
    SaveOutput(settings, words, synsets, model);
    return ReadFile(path_);
  }

  // Fresh vocabularies with the given texts and zero-filled matrices of
  // `size` values a row (padding set to kPadding).
  void SetUpModel(const std::vector<std::string>& word_texts, const std::vector<std::string>& synset_texts,
                  long long size) {
    settings = Settings();
    words = Vocabulary();
    synsets = Vocabulary();
    for (const std::string& w : word_texts) AddWordToVocab(words, w.c_str());
    for (const std::string& s : synset_texts) AddWordToVocab(synsets, s.c_str());
    // The settings keep their default length: the output takes the model's.
    model.layer1_size = size;
    model.layer1_stride = RowStride(size);
    model.syn0 = AllocateMatrix(words.size, model.layer1_stride);
    model.syn0conc = AllocateMatrix(synsets.size, model.layer1_stride);
    for (long long r = 0; r < words.size; r++)
      for (long long j = size; j < model.layer1_stride; j++) model.syn0.data()[r * model.layer1_stride + j] = kPadding;
    for (long long r = 0; r < synsets.size; r++)
      for (long long j = size; j < model.layer1_stride; j++) model.syn0conc.data()[r * model.layer1_stride + j] = kPadding;
  }

  void SetRow(float* matrix, long long r, const std::vector<float>& values) {
    for (size_t j = 0; j < values.size(); j++) matrix[r * model.layer1_stride + j] = values[j];
  }

  // The file as one fprintf per value would write it.
  std::string ExpectedVectorFile() {
    std::string expected = std::to_string(words.size + synsets.size) + " " + std::to_string(model.layer1_size) + "\n";
    auto add_rows = [&](const vocab_entry* entries, long long n, const float* matrix) {
      for (long long r = 0; r < n; r++) {
        expected += entries[r].text;
        expected += ' ';
        const float* row = matrix + r * model.layer1_stride;
        for (long long j = 0; j < model.layer1_size; j++) {
          if (settings.binary) {
            expected.append(reinterpret_cast<const char*>(row + j), sizeof(float));
          } else {
            char text[64];
            expected.append(text, snprintf(text, sizeof(text), "%lf ", static_cast<double>(row[j])));
          }
        }
        expected += '\n';
      }
    };
    add_rows(words.entries, words.size, model.syn0.data());
    add_rows(synsets.entries, synsets.size, model.syn0conc.data());
    return expected;
  }

  // The class file parsed back: the class of every word, in index order, after
  // checking that each line is "<text> <class>".
  std::vector<int> SaveClasses(const std::string& path) {
    SaveOutput(settings, words, synsets, model);
    std::istringstream in(ReadFile(path));
    std::vector<int> result;
    std::string text;
    int cls;
    while (in >> text >> cls) {
      EXPECT_EQ(text, words.entries[result.size()].text);
      result.push_back(cls);
    }
    EXPECT_EQ(result.size(), static_cast<size_t>(words.size));
    return result;
  }

  std::string dir_;
  std::string path_;
  Settings settings;
  Vocabulary words;
  Vocabulary synsets;
  Model model;
};


TEST_F(OutputTest, TextRowsWordsThenSynsetsWithoutPadding) {
  SetUpModel({"</s>", "ab"}, {"s0000000001x"}, 3);
  UseOutputFile();
  SetRow(model.syn0.data(), 0, {0.25f, -0.0000004f, 0});
  SetRow(model.syn0.data(), 1, {-1.5f, 1.0f / 128, 0.9999996f});
  SetRow(model.syn0conc.data(), 0, {-0.0f, 123.456f, 1e-7f});
  EXPECT_EQ(Save(),
            "3 3\n"
            "</s> 0.250000 -0.000000 0.000000 \n"
            "ab -1.500000 0.007812 1.000000 \n"
            "s0000000001x -0.000000 123.456001 0.000000 \n");
}

// The output rows go to their own file in the vectors' format; the vectors
// file stays as it is without them.
TEST_F(OutputTest, OutputRowsFileHoldsNegativeSamplingRows) {
  for (int binary = 0; binary <= 1; binary++) {
    SetUpModel({"</s>", "ab"}, {"s0000000001x"}, 2);
    UseOutputFile();
    settings.binary = binary;
    model.syn1neg = AllocateMatrix(words.size, model.layer1_stride);
    model.syn1negconc = AllocateMatrix(synsets.size, model.layer1_stride);
    SetRow(model.syn0.data(), 1, {1, 2});
    SetRow(model.syn1neg.data(), 0, {0.5f, -0.5f});
    SetRow(model.syn1neg.data(), 1, {3, 4});
    SetRow(model.syn1negconc.data(), 0, {-7, 0.125f});
    std::string vectors = ExpectedVectorFile();
    std::string output_rows_path = dir_ + "/output-rows";
    settings.save_output_file = output_rows_path;
    EXPECT_EQ(Save(), vectors);
    std::swap(model.syn0, model.syn1neg);
    std::swap(model.syn0conc, model.syn1negconc);
    EXPECT_EQ(ReadFile(output_rows_path), ExpectedVectorFile()) << "binary " << binary;
    unlink(output_rows_path.c_str());
  }
}

TEST_F(OutputTest, BinaryRowsKeepTextsBlanksAndLineFeeds) {
  SetUpModel({"</s>", "x"}, {"syn"}, 2);
  UseOutputFile();
  settings.binary = 1;
  SetRow(model.syn0.data(), 0, {1.0f, -2.0f});
  SetRow(model.syn0.data(), 1, {0.5f, 0.25f});
  SetRow(model.syn0conc.data(), 0, {-0.0f, 3.0f});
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
    settings.binary = c.binary;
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
    settings.binary = c.binary;
    uint64_t state = 7;
    auto fill = [&](float* matrix, long long rows) {
      for (long long r = 0; r < rows; r++)
        for (long long j = 0; j < model.layer1_size; j++) {
          state = state * 25214903917ull + 11;
          matrix[r * model.layer1_stride + j] = (static_cast<float>(state >> 40) / 16777216.0f - 0.5f) * 3;
        }
    };
    fill(model.syn0.data(), words.size);
    fill(model.syn0conc.data(), synsets.size);
    std::string file = Save();
    std::string expected = ExpectedVectorFile();
    EXPECT_EQ(file.size(), expected.size()) << "size " << c.size << " binary " << c.binary;
    EXPECT_TRUE(file == expected) << "size " << c.size << " binary " << c.binary;
  }
}

TEST_F(OutputTest, UncreatableFileStopsWithItsName) {
  SetUpModel({"</s>"}, {}, 2);
  std::string missing = dir_ + "/no/such/folder/out";
  settings.output_file = missing;
  EXPECT_EQ(testing_support::FailureOf([&] { SaveOutput(settings, words, synsets, model); }),
            "ERROR: cannot create the output file " + missing + ": No such file or directory\n");
}

TEST_F(OutputTest, FullDiskIsReportedNotTruncatedSilently) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (int classes_on = 0; classes_on <= 1; classes_on++) {
    SetUpModel({"</s>", "a"}, {}, 3);
    settings.output_file = "/dev/full";
    settings.classes = classes_on;
    EXPECT_EQ(testing_support::FailureOf([&] { SaveOutput(settings, words, synsets, model); }),
              "ERROR: cannot write the output file /dev/full: No space left on device\n");
  }
}

// --- word classes ---

TEST_F(OutputTest, ClassFileFormatIsTextEvenWithBinary) {
  SetUpModel({"</s>", "ab", "c"}, {"never"}, 2);
  UseOutputFile();
  settings.classes = 1;
  settings.binary = 1;
  SetRow(model.syn0.data(), 1, {1, 2});
  SetRow(model.syn0.data(), 2, {-3, 0.5f});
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
  settings.classes = 2;
  SetRow(model.syn0.data(), 0, {2, 0});
  SetRow(model.syn0.data(), 1, {1, 0});
  SetRow(model.syn0.data(), 2, {0, 1});
  SetRow(model.syn0.data(), 3, {0, 1});
  SetRow(model.syn0.data(), 4, {-1, -1});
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
    settings.classes = c.k;
    for (size_t r = 0; r < c.rows.size(); r++) SetRow(model.syn0.data(), static_cast<long long>(r), c.rows[r]);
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
  settings.classes = 2;
  for (int r = 0; r < n; r++) SetRow(model.syn0.data(), r, r % 2 == 0 ? std::vector<float>{1, 0} : std::vector<float>{0.8f, 0.6f});
  SetRow(model.syn0.data(), n, {-20, 0});
  SetRow(model.syn0.data(), n + 1, {-10, 0});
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
    settings.classes = c.k;
    uint64_t state = 99 + c.k;
    for (long long r = 0; r < words.size; r++)
      for (long long j = 0; j < model.layer1_size; j++) {
        state = state * 25214903917ull + 11;
        model.syn0.data()[r * model.layer1_stride + j] = static_cast<float>(state >> 40) / 16777216.0f - 0.5f;
      }
    std::vector<int> expected = PlainWordClasses(model, words.size, c.k);
    EXPECT_EQ(SaveClasses(path_), expected) << c.words << " words, size " << c.size << ", " << c.k << " classes";
  }
}


// Data made of mirror pairs (a row and its reverse at neighbouring indices,
// and palindromic rows twice) keeps the centroids of classes 2i and 2i+1
// mirror images of one another, so the palindromic words score exact ties
// in real arithmetic and single-precision rounding alone picks their class:
// any change in the order of a sum, the normalisation or the count changes
// some of them.
TEST_F(OutputTest, ClassesMatchPlainLoopsOnMirroredVectors) {
  const long long size = 6;
  const int pairs = 201;  // 402 words: not a whole number of 4-word tiles
  for (int k : {2, 4, 34}) {
    SetUpModel(Names("w", 2 * pairs), {}, size);
    UseOutputFile();
    settings.classes = k;
    uint64_t state = 5;
    auto next = [&] {
      state = state * 25214903917ull + 11;
      return static_cast<float>(state >> 40) / 16777216.0f - 0.3f;
    };
    for (int i = 0; i < pairs; i++) {
      std::vector<float> row(size);
      for (float& v : row) v = next();
      if (i % 2) std::copy(row.begin(), row.begin() + size / 2, row.rbegin());  // palindrome
      SetRow(model.syn0.data(), 2 * i, row);
      SetRow(model.syn0.data(), 2 * i + 1, std::vector<float>(row.rbegin(), row.rend()));
    }
    std::vector<int> expected = PlainWordClasses(model, words.size, k);
    EXPECT_EQ(SaveClasses(path_), expected) << k << " classes";
  }
}
}  // namespace

namespace {

// --- the real binary ---

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One row of text values: "<text> " then `size` times "-?digits.dddddd ".
bool IsTextRow(const std::string& line, int size, std::string* text) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  *text = line.substr(0, blank);
  size_t p = blank + 1;
  for (int j = 0; j < size; j++) {
    if (p < line.size() && line[p] == '-') p++;
    size_t digits = p;
    while (p < line.size() && isdigit(static_cast<unsigned char>(line[p]))) p++;
    if (p == digits || p >= line.size() || line[p] != '.') return false;
    for (int d = 1; d <= 6; d++)
      if (p + d >= line.size() || !isdigit(static_cast<unsigned char>(line[p + d]))) return false;
    p += 7;
    if (p >= line.size() || line[p] != ' ') return false;
    p++;
  }
  return p == line.size();
}

TEST(OutputRun, TextBinaryAndClassFilesOfARealRun) {
  std::string dir = testing_support::MakeTempDir();
  testing_support::WriteFile(dir + "/corpus.txt",
                             "the cat%&$000000000001 sat\non the mat%&$000000000002\nthe cat sat\n");
  const std::vector<std::string> common = {"-train", "corpus.txt", "-size", "5", "-min-count", "1",
                                           "-threads", "1", "-iter", "1", "-negative", "0", "-hs", "1"};
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    testing_support::RunResult result = testing_support::RunLumora(args, dir);
    EXPECT_EQ(result.status, 0) << result.output;
  };

  run({"-output", "vectors.txt"});
  std::vector<std::string> lines = Lines(ReadFile(dir + "/vectors.txt"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "8 5");
  std::vector<std::string> texts;
  for (size_t i = 1; i < lines.size(); i++) {
    std::string text;
    EXPECT_TRUE(IsTextRow(lines[i], 5, &text)) << lines[i];
    texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "</s>");
  EXPECT_EQ(texts[6], "000000000001");  // synset rows come after the six words
  EXPECT_EQ(texts[7], "000000000002");

  run({"-output", "vectors.bin", "-binary", "1"});
  std::string bin = ReadFile(dir + "/vectors.bin");
  ASSERT_EQ(bin.compare(0, 4, "8 5\n"), 0);
  size_t p = 4;
  for (const std::string& text : texts) {
    ASSERT_EQ(bin.compare(p, text.size() + 1, text + " "), 0) << "row of " << text;
    p += text.size() + 1 + 5 * sizeof(float);
    ASSERT_LT(p, bin.size());
    EXPECT_EQ(bin[p], '\n');
    p++;
  }
  EXPECT_EQ(p, bin.size());

  run({"-output", "classes.txt", "-classes", "3", "-binary", "1"});
  lines = Lines(ReadFile(dir + "/classes.txt"));
  ASSERT_EQ(lines.size(), 6u);  // words only
  for (size_t i = 0; i < lines.size(); i++) {
    std::string prefix = texts[i] + " ";
    ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
    std::string cls = lines[i].substr(prefix.size());
    EXPECT_TRUE(cls == "0" || cls == "1" || cls == "2") << lines[i];
  }

  for (const char* name : {"corpus.txt", "vectors.txt", "vectors.bin", "classes.txt"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace

}  // namespace lumora
