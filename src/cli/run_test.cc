// End-to-end runs of the vocabulary phase: the real binary on small corpora,
// stopping before training because no output file is named.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/test_support.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

using testing_support::ReadFile;
using testing_support::RunLumora;
using testing_support::RunResult;
using testing_support::WriteFile;

// Gives each test a temporary folder of its own, in which it writes a small corpus or vocabulary
// file, runs the program and compares the exit status, the printed text and the files left behind.
// The program gets bare file names and the folder separately, so the expected output can spell out
// "corpus.txt" wherever the folder lies. One test instead calls the code in its own process,
// between two resets, because it looks at global values that a separate process would not show.
class VocabularyPhase : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  // Runs after a failed assertion too, so a failing test leaves no folder behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // For the test's own reading and writing; arguments of the program stay relative to the folder.
  std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // Lists whatever the folder holds, so that a forgotten temporary file fails the comparison as
  // surely as a missing one.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // A directory iterator promises no order, and the tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  // Reserves the final size at once, as some corpora repeat a piece 250,000 times.
  s.reserve(piece.size() * times);
  for (int i = 0; i < times; i++) s += piece;
  return s;
}

TEST_F(VocabularyPhase, StopsAfterTheVocabularyWithoutOutput) {
  // Four words are counted: "a", the annotated "b", the plain "b" and the "</s>" of the line feed.
  // The annotation is split off, so both forms of "b" add to one entry and the synset vocabulary
  // gets one of its own.
  WriteFile(Path("corpus.txt"), "a b%&$ABCDEFGHIJKL b\n");
  RunResult r = RunLumora({"-train", "corpus.txt", "-min-count", "1", "-save-vocab", "vocab.txt"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\n"
            "Making a vocabulary of synsets....\n"
            "Vocab size: 3\nSynsets vocab size: 1\nWords in train file: 4\nSynsets in train file: 1\n");
  // "</s>" stays first although "b" has the higher count; the other words follow by falling count.
  EXPECT_EQ(ReadFile(Path("vocab.txt")), "</s> 1\nb 2\na 1\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "vocab.txt"}));

  // Without -save-vocab the run only prints. The folder must still hold the two files of the run
  // before, with nothing added.
  r = RunLumora({"-train", "corpus.txt", "-min-count", "1", "-senses", "1"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\n"
            "Making a vocabulary of senses....\n"
            "Vocab size: 3\nSenses vocab size: 1\nWords in train file: 4\nSenses in train file: 1\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "vocab.txt"}));
}

// A mark is printed at each full 100,000 tokens: 250,000 give 100K and 200K, 99,999 give none.
// Without -debug both the marks and the statistics appear, level 1 drops the marks and level 0 the
// statistics too. "</s>" has an entry even in a corpus without line feeds, hence a vocabulary of 2
// for the single word "w".
TEST_F(VocabularyPhase, ProgressAndStatisticsFollowDebug) {
  const std::string start = "Starting training using file corpus.txt\n";
  const std::string synsets = "Making a vocabulary of synsets....\n";
  struct Case {
    std::string corpus;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {Repeat("w ", 250000), {},
       start + synsets + "100K\r200K\r" +
           "Vocab size: 2\nSynsets vocab size: 0\nWords in train file: 250000\nSynsets in train file: 0\n"},
      {Repeat("w ", 99999), {},
       start + synsets + "Vocab size: 2\nSynsets vocab size: 0\nWords in train file: 99999\nSynsets in train file: 0\n"},
      // Every line feed's "</s>" is a token of the count: 33,334 lines of
      // three tokens reach 100,002.
      {Repeat("a b\n", 33334), {},
       start + synsets + "100K\r" +
           "Vocab size: 3\nSynsets vocab size: 0\nWords in train file: 100002\nSynsets in train file: 0\n"},
      {Repeat("w%&$ABCDEFGHIJKL ", 100000), {"-senses", "1"},
       start + "Making a vocabulary of senses....\n100K\r" +
           "Vocab size: 2\nSenses vocab size: 1\nWords in train file: 100000\nSenses in train file: 100000\n"},
      {Repeat("w ", 250000), {"-debug", "1"},
       start + synsets + "Vocab size: 2\nSynsets vocab size: 0\nWords in train file: 250000\nSynsets in train file: 0\n"},
      {Repeat("w ", 250000), {"-debug", "0"}, start + synsets},
      {Repeat("w ", 250000), {"-debug", "0", "-senses", "1"}, start + "Making a vocabulary of senses....\n"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("corpus.txt"), c.corpus);
    std::vector<std::string> args = {"-train", "corpus.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunLumora(args, dir_);
    // The expected output is printed with a failure to tell which case it was, since the status
    // alone would not.
    EXPECT_EQ(r.status, 0) << c.output;
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(VocabularyPhase, MissingCorpus) {
  // The start line comes first whatever follows.
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"-train", "missing.txt"},
       "Starting training using file missing.txt\nMaking a vocabulary of synsets....\n"
       "ERROR: training data file not found!\n"},
      {{"-train", "missing.txt", "-senses", "1", "-debug", "0"},
       "Starting training using file missing.txt\nMaking a vocabulary of senses....\n"
       "ERROR: training data file not found!\n"},
      {{"-debug", "2"},
       "Starting training using file \nMaking a vocabulary of synsets....\nERROR: training data file not found!\n"},
      // A folder is no corpus.
      {{"-train", "."},
       "Starting training using file .\nMaking a vocabulary of synsets....\nERROR: training data file not found!\n"},
      {{"-train", "missing.txt", "-save-vocab", "vocab.txt"},
       "Starting training using file missing.txt\nMaking a vocabulary of synsets....\n"
       "ERROR: training data file not found!\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunLumora(c.args, dir_);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.output, c.output);
  }
  // Checked after all the cases, one of which passes -save-vocab: a failed pass must not leave a
  // vocabulary file, not even an empty one.
  EXPECT_TRUE(Files().empty());
}

TEST_F(VocabularyPhase, ReadAndSaveVocabulary) {
  WriteFile(Path("corpus.txt"), "a%&$ABCDEFGHIJKL b\n");
  // With a minimum count of 3, "x 2" is dropped, while "</s>" stays in spite of its count of 0.
  // That leaves 3 entries and 0 + 5 + 3 = 8 words.
  WriteFile(Path("in.txt"), "</s> 0\nx 2\ny 5\nz 3\n");
  // The second file receives the first's entries sorted and filtered; the
  // corpus is not read, however it is annotated, and no pass runs.
  for (const char* senses : {"0", "1"}) {
    RunResult r = RunLumora({"-train", "corpus.txt", "-read-vocab", "in.txt", "-save-vocab", "out.txt",
                             "-min-count", "3", "-senses", senses},
                            dir_);
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so a "Making a vocabulary" line or a synset figure would show
    // that the corpus had been read.
    EXPECT_EQ(r.output, "Starting training using file corpus.txt\nVocab size: 3\nWords in train file: 8\n");
    EXPECT_EQ(ReadFile(Path("out.txt")), "</s> 0\ny 5\nz 3\n");
  }
  // Reading and saving one file writes it back sorted.
  RunResult r = RunLumora({"-train", "corpus.txt", "-read-vocab", "in.txt", "-save-vocab", "in.txt", "-min-count",
                           "0", "-debug", "0"},
                          dir_);
  EXPECT_EQ(r.status, 0);
  // A minimum count of 0 keeps "x" this time, after the more frequent words.
  EXPECT_EQ(ReadFile(Path("in.txt")), "</s> 0\ny 5\nz 3\nx 2\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "in.txt", "out.txt"}));
}

TEST_F(VocabularyPhase, ReadVocabInSenseModeLeavesTheSynsetVocabularyEmpty) {
  testing_support::ResetState();
  WriteFile(Path("corpus.txt"), "b%&$ABCDEFGHIJKL b%&$ABCDEFGHIJKL\n");
  WriteFile(Path("vocab.txt"), "</s> 1\nb 2\n");
  snprintf(train_file, sizeof(train_file), "%s", Path("corpus.txt").c_str());
  snprintf(read_vocab_file, sizeof(read_vocab_file), "%s", Path("vocab.txt").c_str());
  senses = 1;
  min_count = 1;
  // A power of two, which a float holds exactly, so the later comparison needs no tolerance.
  alpha = 0.125f;
  ::testing::internal::CaptureStdout();
  TrainModel();
  fflush(stdout);
  std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.find("Making a vocabulary"), std::string::npos) << output;
  EXPECT_EQ(synsets_vocab_size, 0);
  EXPECT_EQ(SearchSynVocab("b_ABCDEFGHIJKL"), -1);
  EXPECT_EQ(train_synsets, 0);
  EXPECT_EQ(vocab_size, 2);
  // The size in bytes: each annotated word takes 1 + 3 + 12 = 16, and the blank and the line feed
  // bring two of them to 34. It is needed even when the vocabulary comes from a file.
  EXPECT_EQ(file_size, 34);
  EXPECT_EQ(starting_alpha, 0.125f);
  // The expectations above let the test go on after a failure, so a mismatch does not skip this
  // reset and carry the settings into later tests.
  testing_support::ResetState();
}

// Statistics lines of a completed pass, synset mode.
bool HasStatistics(const std::string& output) {
  // Both searches want a line feed in front. A progress mark ends in a carriage return and would
  // hide the first line, so this suits runs that stay below 100,000 tokens or read a vocabulary.
  // The synset lines are not asked for, because a vocabulary read from a file prints none.
  return output.find("\nVocab size: ") != std::string::npos &&
         output.find("\nWords in train file: ") != std::string::npos;
}

// Every saved line is some text, one blank, a decimal count and a line feed.
void ExpectWellFormedVocabulary(const std::string& contents) {
  // A failed ASSERT leaves only this function; the calling test carries on with its next case.
  ASSERT_FALSE(contents.empty());
  EXPECT_EQ(contents.rfind("</s> ", 0), 0u);
  // The loop below relies on this: without a final line feed, find would return npos, and npos + 1
  // wraps to 0, starting over for ever.
  ASSERT_EQ(contents.back(), '\n');
  size_t begin = 0;
  while (begin < contents.size()) {
    size_t end = contents.find('\n', begin);
    std::string line = contents.substr(begin, end - begin);
    // Searches from the end, so that a blank within the text would not be taken for the one before
    // the count.
    size_t blank = line.rfind(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    std::string count = line.substr(blank + 1);
    ASSERT_FALSE(count.empty()) << line;
    EXPECT_EQ(count.find_first_not_of("-0123456789"), std::string::npos) << line;
    begin = end + 1;
  }
}

TEST_F(VocabularyPhase, OddCorporaNeverBreakThePass) {
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(2024);
  // Random bytes with separators, annotation bytes and NUL bytes frequent.
  std::string noise;
  // The NUL byte is appended by count, as a string built from a plain literal would end before it.
  // Nine of the 14 bytes belong to the annotation mark, which makes complete and broken marks
  // common.
  const std::string frequent = std::string("%&$%&$%&$ \n\t\r", 13) + std::string(1, '\0');
  for (int i = 0; i < 200000; i++)
    noise += random() % 2 ? frequent[random() % frequent.size()] : static_cast<char>(random() % 256);
  static const char kNulTokens[] = "a\0b \0\n%&$\0\0 x%&$\0\0\0\n";
  std::string nul(4096, '\0');
  // The explicit length keeps the NUL bytes inside the literal and drops only the terminator that
  // the compiler adds.
  nul += std::string(kNulTokens, sizeof(kNulTokens) - 1);
  struct Case {
    const char* what;
    std::string corpus;
  } cases[] = {
      {"random bytes", noise},
      {"NUL bytes", nul},
      {"10 MB single token", std::string(10'000'000, 't') + "\n"},
      {"10 MB single annotated token", "w%&$" + std::string(10'000'000, 'i') + " "},
      {"10 MB token not terminated", std::string(10'000'000, 't')},
      {"empty file", ""},
      {"no final line feed", "a b c\na b"},
      {"only separators", " \t\r\n\r\n \t"},
      {"separators only in annotations", "%&$%&$%&$%&$%&$ a%&$%&$ b%&$%&$%&$%&$%&$%&$%&$%&$\n"},
  };
  for (const Case& c : cases) {
    for (const char* senses : {"0", "1"}) {
      // Names the corpus and the mode in failures reported from the helper functions as well.
      SCOPED_TRACE(std::string(c.what) + " senses " + senses);
      WriteFile(Path("corpus.txt"), c.corpus);
      RunResult r = RunLumora(
          {"-train", "corpus.txt", "-min-count", "1", "-senses", senses, "-save-vocab", "vocab.txt"}, dir_);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output.rfind("Starting training using file corpus.txt\n", 0), 0u);
      EXPECT_TRUE(HasStatistics(r.output)) << r.output;
      std::string saved = ReadFile(Path("vocab.txt"));
      // This holds for the empty file too: its vocabulary still has the "</s>" line.
      ExpectWellFormedVocabulary(saved);
      // Whatever the pass saved can be read back.
      if (senses[0] == '1') continue;
      r = RunLumora({"-train", "corpus.txt", "-read-vocab", "vocab.txt", "-min-count", "1"}, dir_);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(HasStatistics(r.output)) << r.output;
    }
  }
  // Exact figures for the long token: it counts once, as its first 398 bytes.
  WriteFile(Path("corpus.txt"), std::string(10'000'000, 't') + "\n");
  RunResult r = RunLumora({"-train", "corpus.txt", "-min-count", "1", "-save-vocab", "vocab.txt", "-debug", "1"},
                          dir_);
  // Two words are the long token and the "</s>" of its line, so the bytes beyond the cut do not
  // come back as further tokens.
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n"
            "Vocab size: 2\nSynsets vocab size: 0\nWords in train file: 2\nSynsets in train file: 0\n");
  EXPECT_EQ(ReadFile(Path("vocab.txt")), "</s> 1\n" + std::string(398, 't') + " 1\n");
}

TEST_F(VocabularyPhase, GarbageVocabularyFile) {
  WriteFile(Path("corpus.txt"), "a b\n");
  // One line contains a NUL byte, so the length must come from sizeof when this is made a string.
  // The blank after \xFF also ends the hexadecimal escape, which would otherwise take in the
  // digit.
  static const char kGarbage[] =
      "  \n"
      "x\n"
      "123\n"
      "-5 -5\n"
      "\0\xFF 3\n"
      "w 99999999999999999999999\n"
      "%&$ABC 4\n"
      "a b c d\n"
      "\r\n"
      "+ 7\n"
      "dup 2\ndup 2\n"
      "tail 5";
  // A word longer than a token buffer, then the lines above, the last one
  // without a line break.
  std::string garbage = "</s> 0\n" + std::string(1000, 'L') + " 6\n" + std::string(kGarbage, sizeof(kGarbage) - 1);
  WriteFile(Path("garbage.txt"), garbage);
  // The three limits filter out different lines, but the file must be accepted and saved in good
  // form under each.
  for (const char* min : {"0", "1", "5"}) {
    RunResult r = RunLumora(
        {"-train", "corpus.txt", "-read-vocab", "garbage.txt", "-save-vocab", "vocab.txt", "-min-count", min}, dir_);
    EXPECT_EQ(r.status, 0) << min;
    // "Vocab size" directly after the start line shows that no pass over the corpus came between.
    EXPECT_EQ(r.output.rfind("Starting training using file corpus.txt\nVocab size: ", 0), 0u) << r.output;
    std::string saved = ReadFile(Path("vocab.txt"));
    ExpectWellFormedVocabulary(saved);
    // The count of "w" does not fit in 64 bits and is held at the largest signed value instead of
    // wrapping, which also keeps the word above each limit tried here.
    EXPECT_NE(saved.find("\nw 9223372036854775807\n"), std::string::npos) << saved;
  }
}

}  // namespace

}  // namespace lumora
