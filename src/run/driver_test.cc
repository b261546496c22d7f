// End-to-end runs of the vocabulary phase: the real binary on small corpora,
// stopping before training because no output file is named; and the
// training phase in-process: workers that fail or stop together.
#include "run/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fork_join.h"
#include "testing/test_support.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::RunLumora;
using testing_support::RunResult;
using testing_support::WriteFile;

class VocabularyPhase : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) { return dir_ + "/" + name; }

  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (int i = 0; i < times; i++) s += piece;
  return s;
}

TEST_F(VocabularyPhase, StopsAfterTheVocabularyWithoutOutput) {
  WriteFile(Path("corpus.txt"), "a b%&$ABCDEFGHIJKL b\n");
  RunResult r = RunLumora({"-train", "corpus.txt", "-min-count", "1", "-save-vocab", "vocab.txt"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\n"
            "Making a vocabulary of synsets....\n"
            "Vocab size: 3\nSynsets vocab size: 1\nWords in train file: 4\nSynsets in train file: 1\n");
  EXPECT_EQ(ReadFile(Path("vocab.txt")), "</s> 1\nb 2\na 1\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "vocab.txt"}));

  r = RunLumora({"-train", "corpus.txt", "-min-count", "1", "-senses", "1"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\n"
            "Making a vocabulary of senses....\n"
            "Vocab size: 3\nSenses vocab size: 1\nWords in train file: 4\nSenses in train file: 1\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "vocab.txt"}));
}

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
      // A folder is no corpus; the reason follows on a line of its own.
      {{"-train", "."},
       "Starting training using file .\nMaking a vocabulary of synsets....\nERROR: training data file not found!\n"
       ".: Is a directory\n"},
      {{"-train", "missing.txt", "-save-vocab", "vocab.txt"},
       "Starting training using file missing.txt\nMaking a vocabulary of synsets....\n"
       "ERROR: training data file not found!\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunLumora(c.args, dir_);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.output, c.output);
  }
  EXPECT_TRUE(Files().empty());
}

// Two file options naming one file (by any name: a symbolic or hard link,
// another spelling) are refused before anything is read or written.
TEST_F(VocabularyPhase, OneFileUnderTwoOptionsIsRefused) {
  const std::string corpus = "a b a\nb a\n";
  WriteFile(Path("corpus.txt"), corpus);
  WriteFile(Path("vocab.txt"), "</s> 2\na 3\nb 2\n");
  ASSERT_EQ(symlink("corpus.txt", Path("link.txt").c_str()), 0);
  ASSERT_EQ(link(Path("corpus.txt").c_str(), Path("hard.txt").c_str()), 0);
  const std::string overwrite_corpus = "the result would overwrite the corpus\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-output", "corpus.txt"}, "ERROR: -output corpus.txt and -train corpus.txt are the same file: " + overwrite_corpus},
      {{"-output", "link.txt"}, "ERROR: -output link.txt and -train corpus.txt are the same file: " + overwrite_corpus},
      {{"-output", "hard.txt"}, "ERROR: -output hard.txt and -train corpus.txt are the same file: " + overwrite_corpus},
      {{"-output", "./corpus.txt"},
       "ERROR: -output ./corpus.txt and -train corpus.txt are the same file: " + overwrite_corpus},
      {{"-save-vocab", "link.txt"},
       "ERROR: -save-vocab link.txt and -train corpus.txt are the same file: the vocabulary would overwrite the "
       "corpus\n"},
      {{"-output", "new.txt", "-save-vocab", "new.txt"},
       "ERROR: -output new.txt and -save-vocab new.txt are the same file: the result would overwrite the "
       "vocabulary\n"},
      {{"-output", "vocab.txt", "-read-vocab", "vocab.txt"},
       "ERROR: -output vocab.txt and -read-vocab vocab.txt are the same file: the result would overwrite the "
       "vocabulary\n"},
      {{"-read-vocab", "hard.txt"},
       "ERROR: -read-vocab hard.txt and -train corpus.txt are the same file: the corpus would be read as a "
       "vocabulary\n"},
      {{"-output", "new.txt", "-save-output", "link.txt"},
       "ERROR: -save-output link.txt and -train corpus.txt are the same file: the output rows would overwrite the "
       "corpus\n"},
      {{"-output", "new.txt", "-save-output", "./new.txt"},
       "ERROR: -save-output ./new.txt and -output new.txt are the same file: the output rows would overwrite the "
       "vectors\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-train", "corpus.txt", "-min-count", "1", "-threads", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunLumora(args, dir_);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, c.message);
    EXPECT_EQ(ReadFile(Path("corpus.txt")), corpus);
    EXPECT_EQ(ReadFile(Path("vocab.txt")), "</s> 2\na 3\nb 2\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "hard.txt", "link.txt", "vocab.txt"}));
  }
}

TEST_F(VocabularyPhase, UnreadableCorpusSaysWhy) {
  WriteFile(Path("corpus.txt"), "a b\n");
  chmod(Path("corpus.txt").c_str(), 0);
  chmod(dir_.c_str(), 0755);
  // Root reads every file: the run then goes as the unprivileged user, from
  // a copy of the binary in the test's folder, since the build folder may be
  // closed to that user.
  std::string binary = LUMORA_BINARY;
  if (geteuid() == 0) {
    binary = Path("lumora");
    std::filesystem::copy_file(LUMORA_BINARY, binary);
    chmod(binary.c_str(), 0755);
  }
  RunResult r = RunCommand({binary, "-train", "corpus.txt", "-debug", "0"}, dir_, [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n"
            "ERROR: training data file not found!\ncorpus.txt: Permission denied\n");
}

// Training reads the corpus again after the vocabulary, each worker its own
// slice: a pipe or device would leave the workers nothing (or hang them).
// Refused before any work, with the way out; an earlier result stays.
TEST_F(VocabularyPhase, CorporaThatTrainingCannotUse) {
  const std::string corpus = "a b a\nb a c\n";
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  WriteFile(Path("vectors.txt"), "earlier\n");
  const std::string stream =
      "is not a regular file (a pipe or a device): training reads it again, in slices, after the vocabulary; save "
      "it to a file first\n";
  // The corpus comes through a pipe on standard input; a run that blocked
  // would end by the alarm rather than hang the test.
  auto piped = [corpus] {
    alarm(30);
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], corpus.data(), corpus.size()) != static_cast<ssize_t>(corpus.size()))
      _exit(126);
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
  };
  struct Case {
    std::string train;
    std::string contents;  // written to `train` unless empty
    std::string message;
  } cases[] = {
      {"/dev/stdin", "", "ERROR: the training file /dev/stdin " + stream},
      {"fifo", "", "ERROR: the training file fifo " + stream},
      {"/dev/zero", "", "ERROR: the training file /dev/zero " + stream},
  };
  for (const Case& c : cases) {
    if (!c.contents.empty()) WriteFile(Path(c.train), c.contents);
    RunResult r = RunLumora({"-train", c.train, "-output", "vectors.txt", "-min-count", "1", "-threads", "2"}, dir_,
                            piped);
    EXPECT_EQ(r.status, 1) << c.train;
    EXPECT_EQ(r.output, c.message);
    EXPECT_EQ(ReadFile(Path("vectors.txt")), "earlier\n");
    if (!c.contents.empty()) unlink(Path(c.train).c_str());
  }
  // A vocabulary alone reads the stream once: that works. So does a text
  // that merely begins like a bzip2 header.
  RunResult r = RunLumora({"-train", "/dev/stdin", "-save-vocab", "vocab.txt", "-min-count", "1", "-debug", "0"},
                          dir_, piped);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(Path("vocab.txt")), "</s> 2\na 3\nb 2\nc 1\n");
  WriteFile(Path("bzh.txt"), "BZh is a word\n");
  r = RunLumora({"-train", "bzh.txt", "-output", "vectors.txt", "-min-count", "1", "-threads", "1", "-debug", "0"},
                dir_);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(Path("vectors.txt")).substr(0, 6), "5 100\n");
}

// A synset id or sense key spelt like a word gives two rows of one name,
// as the format has it; the run says so once, with the count.
TEST_F(VocabularyPhase, NameClashesAreReported) {
  std::string corpus;
  for (int i = 0; i < 20; i++) corpus += "bank%&$wn:09213565n wn:09213565n bank_wn:09213565n river\n";
  WriteFile(Path("corpus.txt"), corpus);
  struct Case {
    std::vector<std::string> args;
    std::string errors;
    std::string clashing;  // the name of two rows
  } cases[] = {
      {{}, "lumora: warning: 1 synset id has the text of a word (wn:09213565n, for one); the vectors file holds two "
           "rows of each such name, the word's first\n",
       "wn:09213565n"},
      {{"-senses", "1"},
       "lumora: warning: 1 sense key has the text of a word (bank_wn:09213565n, for one); the vectors file holds "
       "two rows of each such name, the word's first\n",
       "bank_wn:09213565n"},
      // A class file holds words only: nothing clashes there.
      {{"-classes", "2"}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-train", "corpus.txt", "-output", "vectors.txt", "-min-count", "1",
                                     "-size", "4", "-threads", "1", "-iter", "1", "-debug", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunLumora(args, dir_);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.errors, c.errors);
    if (c.clashing.empty()) continue;
    std::string vectors = ReadFile(Path("vectors.txt"));
    int rows = 0;
    for (size_t at = 0; (at = vectors.find("\n" + c.clashing + " ", at)) != std::string::npos; at++) rows++;
    EXPECT_EQ(rows, 2) << c.clashing;
  }
}

// A failure after progress lines, which end in carriage returns and never
// in a line feed, starts on a line of its own.
TEST_F(VocabularyPhase, FailureAfterProgressStartsANewLine) {
  std::string corpus;
  for (int i = 0; i < 30000; i++) corpus += "w" + std::to_string(i % 300) + (i % 10 == 9 ? "\n" : " ");
  WriteFile(Path("corpus.txt"), corpus);
  RunResult r = RunLumora({"-train", "corpus.txt", "-output", "vectors.txt", "-min-count", "1", "-size", "20",
                           "-threads", "1", "-iter", "1", "-debug", "2"},
                          dir_, [] {
                            signal(SIGXFSZ, SIG_IGN);
                            struct rlimit limit = {20000, 20000};
                            setrlimit(RLIMIT_FSIZE, &limit);
                          });
  EXPECT_EQ(r.status, 1);
  const std::string message = "ERROR: cannot write the output file vectors.txt: File too large\n";
  ASSERT_GT(r.output.size(), message.size());
  EXPECT_EQ(r.output.substr(r.output.size() - message.size()), message);
  EXPECT_NE(r.output.find("\rAlpha: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("k  \n" + message), std::string::npos) << r.output;
}

// Standard output goes to a log file in full before each long phase: a run
// killed in its vocabulary pass (here one that waits for its corpus) has
// left its lines there.
TEST_F(VocabularyPhase, LogIsWrittenBeforeTheLongPhases) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::string log = Path("log.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    if (chdir(dir_.c_str()) != 0) _exit(127);
    alarm(60);
    execl(LUMORA_BINARY, LUMORA_BINARY, "-train", "fifo", "-save-vocab", "vocab.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Open the FIFO's other end, so that the pass starts and then waits for
  // bytes that never come.
  int writer = open(Path("fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "a b ", 4), 4);
  const std::string expected = "Starting training using file fifo\nMaking a vocabulary of synsets....\n";
  // Waits for the log (without the flush it never comes, and the run ends
  // by its alarm).
  std::string seen;
  for (int tries = 0; tries < 600 && seen != expected; tries++) {
    usleep(50000);
    seen = ReadFile(log);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(writer);
  EXPECT_EQ(ReadFile(log), expected);
}

TEST_F(VocabularyPhase, ReadAndSaveVocabulary) {
  WriteFile(Path("corpus.txt"), "a%&$ABCDEFGHIJKL b\n");
  WriteFile(Path("in.txt"), "</s> 0\nx 2\ny 5\nz 3\n");
  // The second file receives the first's entries sorted and filtered; the
  // corpus is not read, however it is annotated, and no pass runs.
  for (const char* senses : {"0", "1"}) {
    RunResult r = RunLumora({"-train", "corpus.txt", "-read-vocab", "in.txt", "-save-vocab", "out.txt",
                             "-min-count", "3", "-senses", senses},
                            dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "Starting training using file corpus.txt\nVocab size: 3\nWords in train file: 8\n");
    EXPECT_EQ(ReadFile(Path("out.txt")), "</s> 0\ny 5\nz 3\n");
  }
  // Reading and saving one file writes it back sorted.
  RunResult r = RunLumora({"-train", "corpus.txt", "-read-vocab", "in.txt", "-save-vocab", "in.txt", "-min-count",
                           "0", "-debug", "0"},
                          dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(Path("in.txt")), "</s> 0\ny 5\nz 3\nx 2\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", "in.txt", "out.txt"}));
}

TEST_F(VocabularyPhase, ReadVocabInSenseModeLeavesTheSynsetVocabularyEmpty) {
  WriteFile(Path("corpus.txt"), "b%&$ABCDEFGHIJKL b%&$ABCDEFGHIJKL\n");
  WriteFile(Path("vocab.txt"), "</s> 1\nb 2\n");
  RunResult r = RunLumora({"-train", "corpus.txt", "-read-vocab", "vocab.txt", "-senses", "1", "-min-count", "1",
                           "-output", "vectors.txt", "-size", "3", "-threads", "1", "-alpha", "0.125"},
                          dir_);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Making a vocabulary"), std::string::npos) << r.output;
  std::string vectors = ReadFile(Path("vectors.txt"));
  EXPECT_EQ(vectors.substr(0, 4), "2 3\n");  // the two words, no sense
  EXPECT_EQ(vectors.find("b_ABCDEFGHIJKL"), std::string::npos);
}

// Statistics lines of a completed pass, synset mode.
bool HasStatistics(const std::string& output) {
  return output.find("\nVocab size: ") != std::string::npos &&
         output.find("\nWords in train file: ") != std::string::npos;
}

// Every saved line is some text, one blank, a decimal count and a line feed.
void ExpectWellFormedVocabulary(const std::string& contents) {
  ASSERT_FALSE(contents.empty());
  EXPECT_EQ(contents.rfind("</s> ", 0), 0u);
  ASSERT_EQ(contents.back(), '\n');
  size_t begin = 0;
  while (begin < contents.size()) {
    size_t end = contents.find('\n', begin);
    std::string line = contents.substr(begin, end - begin);
    size_t blank = line.rfind(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    std::string count = line.substr(blank + 1);
    ASSERT_FALSE(count.empty()) << line;
    EXPECT_EQ(count.find_first_not_of("-0123456789"), std::string::npos) << line;
    begin = end + 1;
  }
}

TEST_F(VocabularyPhase, OddCorporaNeverBreakThePass) {
  std::mt19937 random(2024);
  // Random bytes with separators, annotation bytes and NUL bytes frequent.
  std::string noise;
  const std::string frequent = std::string("%&$%&$%&$ \n\t\r", 13) + std::string(1, '\0');
  for (int i = 0; i < 200000; i++)
    noise += random() % 2 ? frequent[random() % frequent.size()] : static_cast<char>(random() % 256);
  static const char kNulTokens[] = "a\0b \0\n%&$\0\0 x%&$\0\0\0\n";
  std::string nul(4096, '\0');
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
      SCOPED_TRACE(std::string(c.what) + " senses " + senses);
      WriteFile(Path("corpus.txt"), c.corpus);
      RunResult r = RunLumora(
          {"-train", "corpus.txt", "-min-count", "1", "-senses", senses, "-save-vocab", "vocab.txt"}, dir_);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output.rfind("Starting training using file corpus.txt\n", 0), 0u);
      EXPECT_TRUE(HasStatistics(r.output)) << r.output;
      std::string saved = ReadFile(Path("vocab.txt"));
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
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n"
            "Vocab size: 2\nSynsets vocab size: 0\nWords in train file: 2\nSynsets in train file: 0\n");
  EXPECT_EQ(ReadFile(Path("vocab.txt")), "</s> 1\n" + std::string(398, 't') + " 1\n");
}

TEST_F(VocabularyPhase, GarbageVocabularyFile) {
  WriteFile(Path("corpus.txt"), "a b\n");
  // (Empty lines and repeated words are refused: VocabFile.RefusedFiles.)
  static const char kGarbage[] =
      "x\n"
      "123\n"
      "-5 -5\n"
      "\0\xFF 3\n"
      "w 99999999999999999999999\n"
      "%&$ABC 4\n"
      "a b c d\n"
      "+ 7\n"
      "tail 5";
  // A word longer than a token buffer, then the lines above, the last one
  // without a line break.
  std::string garbage = "</s> 0\n" + std::string(1000, 'L') + " 6\n" + std::string(kGarbage, sizeof(kGarbage) - 1);
  WriteFile(Path("garbage.txt"), garbage);
  for (const char* min : {"0", "1", "5"}) {
    RunResult r = RunLumora(
        {"-train", "corpus.txt", "-read-vocab", "garbage.txt", "-save-vocab", "vocab.txt", "-min-count", min}, dir_);
    EXPECT_EQ(r.status, 0) << min;
    EXPECT_EQ(r.output.rfind("Starting training using file corpus.txt\nVocab size: ", 0), 0u) << r.output;
    std::string saved = ReadFile(Path("vocab.txt"));
    ExpectWellFormedVocabulary(saved);
    EXPECT_NE(saved.find("\nw 9223372036854775807\n"), std::string::npos) << saved;
  }
}

class TrainingPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir();
    std::string corpus;
    for (int i = 0; i < 200000; i++) corpus += "w" + std::to_string(i * 7 % 500) + (i % 10 == 9 ? "\n" : " ");
    testing_support::WriteFile(dir_ + "/corpus.txt", corpus);
    settings_.train_file = dir_ + "/corpus.txt";
    settings_.output_file = dir_ + "/vectors.txt";
    settings_.layer1_size = 8;
    settings_.min_count = 1;
    settings_.debug_mode = 0;
    settings_.iter = 1;
    settings_.num_threads = 3;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the workers over the vocabulary and model of the corpus as it was.
  void Train(FirstFailure& failure, bool remove_corpus, const std::function<void()>& while_training = {},
             const std::function<void(long long)>& worker_ends = {}) {
    Vocabulary words, synsets;
    const long long file_size = lumora::VocabularyPhase(settings_, words, synsets);
    Model model;
    PrepareModel(settings_, words, synsets, model);
    if (remove_corpus) std::filesystem::remove(settings_.train_file);
    ChunkHandout chunks;
    PrepareChunks(chunks, file_size, ChunkBytesFor(file_size, settings_.num_threads), settings_.iter);
    progress_ = std::make_unique<Progress>(settings_.alpha, static_cast<long long>(clock()));
    const TrainingRun run{&settings_, &words, &synsets, &model, progress_.get(), file_size, &chunks};
    words_ = words.total;
    RunWorkers(run, failure, while_training, {}, worker_ends);
  }

  std::string dir_;
  Settings settings_;
  std::unique_ptr<Progress> progress_;
  long long words_ = 0;
};

// The driver measures the corpus itself, when training follows or the
// vocabulary was read (a missing corpus fails then, as before saving).
TEST_F(TrainingPhase, VocabularyPhaseMeasuresTheCorpus) {
  const long long corpus_bytes = static_cast<long long>(std::filesystem::file_size(settings_.train_file));
  settings_.save_vocab_file = dir_ + "/vocab.txt";
  Vocabulary words, synsets;
  EXPECT_EQ(lumora::VocabularyPhase(settings_, words, synsets), corpus_bytes);
  Settings read = settings_;
  read.read_vocab_file = dir_ + "/vocab.txt";
  read.save_vocab_file.clear();
  read.output_file.clear();
  Vocabulary read_words, no_synsets;
  EXPECT_EQ(lumora::VocabularyPhase(read, read_words, no_synsets), corpus_bytes);
  EXPECT_EQ(read_words.size, words.size);
  Settings no_output = settings_;
  no_output.output_file.clear();
  Vocabulary more_words, more_synsets;
  EXPECT_EQ(lumora::VocabularyPhase(no_output, more_words, more_synsets), 0);
}

// The workers' failure reaches the caller after the join, instead of
// ending the process from a worker's thread.
TEST_F(TrainingPhase, AWorkersFailureIsRethrownAfterTheJoin) {
  FirstFailure failure;
  try {
    Train(failure, true);
    ADD_FAILURE() << "the workers cannot train a corpus that is gone";
  } catch (const Error& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("training worker ", 0), 0u) << message;
    EXPECT_NE(message.find(" cannot open " + settings_.train_file), std::string::npos) << message;
  }
  EXPECT_TRUE(failure.Failed());
}

// Each worker's end is told on its thread, a failure recorded first,
// whether it trained the corpus or failed to open it: the calling thread,
// lent to the run meanwhile, can wait for them all.
TEST_F(TrainingPhase, EachWorkersEndIsToldAfterItsFailure) {
  for (bool remove_corpus : {false, true}) {
    FirstFailure failure;
    std::mutex mutex;
    std::condition_variable woken;
    std::vector<long long> ended;
    bool failed_first = true;
    long long words_seen = -1;
    auto wait_for_all = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      woken.wait(lock, [&] { return static_cast<long long>(ended.size()) == settings_.num_threads; });
      words_seen = progress_->Words();
    };
    auto ends = [&](long long i) {
      std::lock_guard<std::mutex> lock(mutex);
      ended.push_back(i);
      failed_first = failed_first && failure.Failed() == remove_corpus;
      woken.notify_one();
    };
    if (remove_corpus) EXPECT_THROW(Train(failure, true, wait_for_all, ends), Error);
    else Train(failure, false, wait_for_all, ends);
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<long long>{0, 1, 2})) << remove_corpus;
    EXPECT_TRUE(failed_first) << remove_corpus;
    if (!remove_corpus) EXPECT_EQ(words_seen, words_);
  }
}

// Workers told to stop leave at their first progress step: a few
// thousand words each, not the corpus.
TEST_F(TrainingPhase, WorkersStopAtTheirNextProgressStep) {
  FirstFailure failure;
  failure.RequestStop();
  EXPECT_NO_THROW(Train(failure, false));
  EXPECT_GT(words_, 150000);
  EXPECT_LE(progress_->Words(), settings_.num_threads * 12000LL);
  // Left alone, they train it all.
  FirstFailure none;
  Train(none, false);
  EXPECT_EQ(progress_->Words(), words_);
}

}  // namespace

}  // namespace lumora

namespace lumora {
namespace {

// What a run says on standard error besides its fixed standard output: the
// line after the start, the closing line, the warning of a run that writes
// nothing, and a missing -train.
TEST_F(VocabularyPhase, RunsSayWhatTheyDoOnStandardError) {
  WriteFile(Path("corpus.txt"), Repeat("a b c a\nb a d\n", 200));
  const std::string nothing =
      "lumora: warning: nothing was written: name a file with -output \\(the vectors\\) or -save-vocab \\(the "
      "vocabulary\\)\n";
  struct Case {
    std::vector<std::string> args;
    std::string errors;  // a regular expression
  } cases[] = {
      {{"-output", "v.txt", "-threads", "3", "-size", "7", "-save-vocab", "vocab.txt"},
       "lumora: training on 3 threads; the vectors go to v\\.txt\n"
       "lumora: trained [0-9,]+ words in [0-9]+\\.[0-9] s \\([0-9]+\\.[0-9]k words/s\\); wrote v\\.txt "
       "\\(5 rows of 7\\) and vocab\\.txt\n"},
      {{"-output", "c.txt", "-threads", "1", "-classes", "2", "-debug", "1"},
       "lumora: training on 1 thread; the word classes go to c\\.txt\n"
       "lumora: trained 9,000 words in [0-9.]+ s \\([0-9.]+k words/s\\); wrote c\\.txt \\(5 words in 2 "
       "classes\\)\n"},
      {{"-save-vocab", "vocab.txt"},
       "lumora: no -output: the run ends after the vocabulary, which goes to vocab\\.txt\n"
       "lumora: wrote vocab\\.txt \\(5 words\\)\n"},
      {{}, "lumora: no -output and no -save-vocab: the run ends after the vocabulary\n" + nothing},
      // Quiet runs keep quiet, but for the warning.
      {{"-output", "v.txt", "-debug", "0"}, ""},
      {{"-debug", "0"}, nothing},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-train", "corpus.txt", "-min-count", "1", "-iter", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunLumora(args, dir_);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::regex_match(r.errors, std::regex(c.errors))) << r.errors;
    EXPECT_EQ(r.output.find("lumora:"), std::string::npos) << r.output;
  }
  // Without -train the fixed lines stay on standard output; standard error
  // names the option once, then repeats the failure.
  RunResult r = RunLumora({"-output", "v.txt"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Starting training using file \nMaking a vocabulary of synsets....\nERROR: training data file not found!\n");
  EXPECT_EQ(r.errors, "lumora: -train FILE is required\nERROR: training data file not found!\n");
}

// Opens a pseudo-terminal; the child's standard output and error go to it.
struct Terminal {
  int leader = -1;
  std::string follower;
};

Terminal OpenTerminal() {
  Terminal t;
  t.leader = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.leader < 0 || grantpt(t.leader) != 0 || unlockpt(t.leader) != 0) return t;
  t.follower = ptsname(t.leader);
  return t;
}

// On a terminal the progress line tells the time, after the fields a log
// keeps; through a file it is the fixed line alone.
TEST_F(VocabularyPhase, ProgressLineTellsTheTimeOnATerminalOnly) {
  WriteFile(Path("corpus.txt"), Repeat("a b c a\nb a d\n", 6000));
  const std::vector<std::string> args = {"-train", "corpus.txt", "-min-count", "1", "-iter", "2", "-size", "5",
                                         "-threads", "1", "-output", "v.txt"};
  const std::regex fixed("\rAlpha: [0-9.]+  Progress: [0-9.]+%  Words/thread/sec: [0-9.]+k  ");
  const std::regex timed(
      "\rAlpha: [0-9.]+  Progress: [0-9.]+%  Words/thread/sec: [0-9.]+k  Elapsed: [0-9]+:[0-5][0-9]  Left: "
      "[0-9]+:[0-5][0-9]  ");
  RunResult piped = RunLumora(args, dir_);
  ASSERT_EQ(piped.status, 0);
  EXPECT_NE(piped.output.find("\rAlpha: "), std::string::npos);
  EXPECT_EQ(piped.output.find("Elapsed"), std::string::npos);
  EXPECT_TRUE(std::regex_search(piped.output, fixed));

  Terminal terminal = OpenTerminal();
  ASSERT_FALSE(terminal.follower.empty());
  const std::string follower = terminal.follower;
  RunResult r = RunLumora(args, dir_, [follower] {
    int fd = open(follower.c_str(), O_RDWR);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  });
  ASSERT_EQ(r.status, 0);
  std::string seen;
  char buffer[4096];
  fcntl(terminal.leader, F_SETFL, O_NONBLOCK);
  for (ssize_t got; (got = read(terminal.leader, buffer, sizeof(buffer))) > 0;) seen.append(buffer, got);
  close(terminal.leader);
  EXPECT_TRUE(std::regex_search(seen, timed)) << seen.substr(0, 400);
  // The failure copy on standard error is for logs only: on a terminal the
  // closing line follows the progress line, on a line of its own.
  EXPECT_NE(seen.find("\r\nlumora: trained "), std::string::npos) << seen.substr(0, 400);
}

}  // namespace
}  // namespace lumora
