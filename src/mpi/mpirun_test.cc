// End-to-end runs of the MPI build's lumora under mpirun: several ranks on
// this machine, each with its own threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/test_support.h"

namespace {

using namespace lumora::testing_support;

// mpirun with the flags this machine needs, ended after five minutes, so
// that a hang fails the test rather than CI.
std::vector<std::string> Mpirun() {
  std::vector<std::string> command = {"timeout", "300", LUMORA_MPIEXEC};
  std::istringstream flags(LUMORA_MPIEXEC_FLAGS);
  for (std::string flag; flags >> flag;) command.push_back(flag);
  return command;
}

// `ranks` ranks of lumora with `args`.
RunResult RunRanks(int ranks, const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> command = Mpirun();
  command.insert(command.end(), {"-np", std::to_string(ranks), LUMORA_BINARY});
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, dir);
}

constexpr int kGroups = 4;
constexpr int kGroupWords = 8;

std::string GroupWord(int g, int i) { return "g" + std::to_string(g) + "w" + std::to_string(i); }

// Lines of words of one group each, the groups in corpus order: the first
// half holds groups 0 and 1 only, the second half groups 2 and 3. Every
// group id is 12 bytes; a quarter of the tokens carry it.
std::string HalvesCorpus(int lines) {
  std::string corpus;
  uint64_t r = 7;
  auto next = [&](int n) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((r >> 33) % n);
  };
  for (int line = 0; line < lines; line++) {
    int g = (line < lines / 2 ? 0 : 2) + next(2);
    int length = 5 + next(4);
    for (int t = 0; t < length; t++) {
      corpus += GroupWord(g, next(kGroupWords));
      if (next(4) == 0) corpus += "%&$GROUPID0000" + std::to_string(g);
      corpus += t + 1 < length ? " " : "\n";
    }
  }
  return corpus;
}

std::map<std::string, std::vector<double>> ReadTextVectors(const std::string& path) {
  std::map<std::string, std::vector<double>> vectors;
  std::istringstream in(ReadFile(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    vectors[name] = v;
  }
  return vectors;
}

// Per group: mean cosine of its words with one another minus mean cosine of
// its words with the other groups' words.
std::vector<double> GroupMargins(const std::map<std::string, std::vector<double>>& vectors) {
  std::vector<double> margins;
  for (int g = 0; g < kGroups; g++) {
    double within = 0, between = 0;
    int n_within = 0, n_between = 0;
    for (int i = 0; i < kGroupWords; i++)
      for (int h = 0; h < kGroups; h++)
        for (int k = 0; k < kGroupWords; k++) {
          if (h == g && k == i) continue;
          double c = Cosine(vectors.at(GroupWord(g, i)), vectors.at(GroupWord(h, k)));
          if (h == g) within += c, n_within++;
          else between += c, n_between++;
        }
    margins.push_back(within / n_within - between / n_between);
  }
  return margins;
}

const std::vector<std::string> kTraining = {"-train", "corpus.txt", "-size", "24", "-window", "3", "-negative", "5",
                                            "-min-count", "1", "-sample", "0", "-iter", "4", "-debug", "0"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct Layout {
  int ranks;
  int threads;
  const char* sync_words;
  const char* sync_rule;
  const char* sync_bits;
  const char* sync_overlap = "1";
  const char* interleave = "0";
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.ranks << " ranks of " << l.threads << " threads, -sync-words " << l.sync_words << " -sync-rule "
      << l.sync_rule << " -sync-bits " << l.sync_bits << " -sync-overlap " << l.sync_overlap << " -interleave "
      << l.interleave;
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

class RanksRun : public ScratchFolder, public ::testing::WithParamInterface<Layout> {};

// Rank 0 trains only on the groups of the first half and the last rank only
// on those of the second: every group shows in the result only when the
// combinations carry each rank's training to the rank that writes.
TEST_P(RanksRun, EveryRanksPartShowsInTheResult) {
  const Layout layout = GetParam();
  WriteFile(dir_ + "/corpus.txt", HalvesCorpus(3000));
  RunResult run = RunRanks(layout.ranks,
                           With(kTraining, {"-output", "vectors.txt", "-threads", std::to_string(layout.threads),
                                            "-sync-words", layout.sync_words, "-sync-rule", layout.sync_rule,
                                            "-sync-bits", layout.sync_bits, "-sync-overlap", layout.sync_overlap,
                                            "-interleave", layout.interleave, "-sync-rows", "8"}),
                           dir_);
  ASSERT_EQ(run.status, 0) << run.output;
  // Rank 0 alone speaks.
  EXPECT_EQ(run.output, "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n");
  auto vectors = ReadTextVectors(dir_ + "/vectors.txt");
  ASSERT_EQ(vectors.size(), 1u + kGroups * kGroupWords + kGroups);  // </s>, the words, the ids
  std::vector<double> margins = GroupMargins(vectors);
  for (int g = 0; g < kGroups; g++) EXPECT_GT(margins[g], 0.3) << "group " << g;
}

INSTANTIATE_TEST_SUITE_P(, RanksRun,
                         ::testing::Values(Layout{2, 1, "2000", "0", "32"}, Layout{2, 2, "1000000", "0", "16"},
                                           Layout{3, 2, "500", "1", "32"}, Layout{4, 1, "3000", "2", "16"},
                                           Layout{4, 1, "200", "0", "16"}, Layout{3, 1, "1000", "0", "16", "0"},
                                           Layout{3, 1, "1000", "0", "16", "1", "1"}, Layout{2, 2, "1000", "0", "16", "1", "1"}));

using RanksRunOnce = ScratchFolder;

// With one thread per rank every combination falls on the same word in
// every run, and each combination's result is taken at a fixed point too.
TEST_F(RanksRunOnce, OneThreadPerRankRepeatsItself) {
  WriteFile(dir_ + "/corpus.txt", HalvesCorpus(2000));
  for (const char* bits : {"16", "32"}) {
    for (const char* interleave : {"0", "1"}) {
      for (const char* out : {"a.bin", "b.bin"}) {
        RunResult run = RunRanks(3,
                                 With(kTraining, {"-output", out, "-binary", "1", "-threads", "1", "-sync-words", "700",
                                                  "-sync-bits", bits, "-interleave", interleave}),
                                 dir_);
        ASSERT_EQ(run.status, 0) << run.output;
      }
      std::string a = ReadFile(dir_ + "/a.bin");
      EXPECT_FALSE(a.empty());
      EXPECT_TRUE(a == ReadFile(dir_ + "/b.bin")) << bits << "-bit changes, -interleave " << interleave;
    }
  }
}

// A run without -output ends after the vocabulary, which rank 0 saves.
TEST_F(RanksRunOnce, VocabularyOnly) {
  WriteFile(dir_ + "/corpus.txt", HalvesCorpus(100));
  RunResult run = RunRanks(2, {"-train", "corpus.txt", "-save-vocab", "vocab.txt", "-min-count", "1", "-debug", "0"},
                           dir_);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string vocab = ReadFile(dir_ + "/vocab.txt");
  EXPECT_EQ(vocab.rfind("</s> 100\n", 0), 0u) << vocab;
  EXPECT_NE(vocab.find("\ng0w0 "), std::string::npos);
}

struct Failure {
  const char* name;
  std::vector<std::string> command;  // after mpirun's flags; "LUMORA" stands for the binary
  const char* message;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class RanksFail : public ScratchFolder, public ::testing::WithParamInterface<Failure> {};

// A failing rank ends the whole job with its message and exit status 1,
// and nothing is written.
TEST_P(RanksFail, TheJobEndsWithTheMessage) {
  const Failure& f = GetParam();
  WriteFile(dir_ + "/corpus.txt", HalvesCorpus(400));
  WriteFile(dir_ + "/shorter.txt", HalvesCorpus(300));
  std::string other = HalvesCorpus(400);
  other[other.size() / 2] = other[other.size() / 2] == 'g' ? 'h' : 'g';
  WriteFile(dir_ + "/other.txt", other);
  std::vector<std::string> command = Mpirun();
  for (const std::string& part : f.command) command.push_back(part == "LUMORA" ? LUMORA_BINARY : part);
  RunResult run = RunCommand(command, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find(f.message), std::string::npos) << run.output;
  EXPECT_FALSE(FileExists(dir_ + "/out.txt"));
  // Printed once, by one rank.
  EXPECT_EQ(run.output.find("ERROR:"), run.output.rfind("ERROR:")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    , RanksFail,
    ::testing::Values(
        Failure{"OutputFolderMissing",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "no/such/out.txt"},
                "ERROR: cannot create the output file no/such/out.txt: folder no/such does not exist\n"},
        Failure{"SyncWordsZero",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-words", "0"},
                "ERROR: -sync-words must be at least 1 (got 0)\n"},
        // The combination's options are read whole: no trailing text, and no
        // value that wraps to a valid one in 32 bits.
        Failure{"SyncWordsNotANumber",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-words", "5k"},
                "ERROR: -sync-words takes a whole number, not '5k'\n"},
        Failure{"SyncWordsBeyondRange",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-words",
                 "99999999999999999999"},
                "ERROR: -sync-words takes a whole number, not '99999999999999999999'\n"},
        Failure{"SyncRuleWrapsTo1",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-rule", "4294967297"},
                "ERROR: -sync-rule must be 0, 1 or 2 (got 4294967297)\n"},
        Failure{"SyncRuleUnknown",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-rule", "3"},
                "ERROR: -sync-rule must be 0, 1 or 2 (got 3)\n"},
        Failure{"SyncBitsUnknown",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-bits", "8"},
                "ERROR: -sync-bits must be 16 or 32 (got 8)\n"},
        Failure{"SyncOverlapUnknown",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-overlap", "2"},
                "ERROR: -sync-overlap must be 0 or 1 (got 2)\n"},
        // Not giving the option lets the cores decide; -1 is no way to ask for that.
        Failure{"SyncOverlapNegative",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-sync-overlap", "-1"},
                "ERROR: -sync-overlap must be 0 or 1 (got -1)\n"},
        Failure{"InterleaveUnknown",
                {"-np", "2", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-interleave", "2"},
                "ERROR: -interleave must be 0 or 1 (got 2)\n"},
        // Rank 1 alone cannot read its corpus.
        Failure{"OneRanksCorpusMissing",
                {"-np", "1", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", "-threads", "2", ":",
                 "-np", "1", "LUMORA", "-train", "gone.txt", "-output", "out.txt", "-threads", "2"},
                "ERROR: rank 1 cannot open gone.txt\n"},
        // Rank 1's copy of the corpus is not rank 0's.
        Failure{"OneRanksCorpusDiffers",
                {"-np", "1", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", ":",
                 "-np", "1", "LUMORA", "-train", "shorter.txt", "-output", "out.txt"},
                "bytes on rank 1 but "},
        Failure{"OneRanksCorpusHasOtherBytes",
                {"-np", "1", "LUMORA", "-train", "corpus.txt", "-output", "out.txt", ":",
                 "-np", "1", "LUMORA", "-train", "other.txt", "-output", "out.txt"},
                "ERROR: the corpus other.txt on rank 1 is not rank 0's (the same size, other bytes within 4 MB of "
                "its start or end): every rank must read the same file\n"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

// A training worker that fails on rank 1 alone, while rank 0 and 2 train on
// and wait for rank 1 at their combinations: its rank's other worker and
// its combinations stop, and the job ends with the message and exit 1.
TEST_F(RanksRunOnce, AWorkerFailingOnOneRankEndsTheJob) {
  WriteFile(dir_ + "/corpus.txt", HalvesCorpus(3000));
  for (const char* overlap : {"0", "1"}) {
    std::vector<std::string> command = Mpirun();
    command.insert(command.end(), {"-np", "3", LUMORA_FAILING_RANK_BINARY});
    const std::vector<std::string> args = With(
        kTraining, {"-output", "out.txt", "-threads", "2", "-sync-words", "300", "-sync-overlap", overlap});
    command.insert(command.end(), args.begin(), args.end());
    RunResult run = RunCommand(command, dir_);
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("ERROR: training worker 1 of rank 1 fails here (a test build)\n"), std::string::npos)
        << run.output;
    EXPECT_FALSE(FileExists(dir_ + "/out.txt"));
  }
}

// Ranks whose command lines differ: rank 0 and the ranks after it take
// `ranks_alike` ranks of the common one, then one rank takes `other` before
// it (the first occurrence of an option wins).
struct Disagreement {
  const char* name;
  int ranks_alike;
  std::vector<std::string> other;
  const char* message;
};

void PrintTo(const Disagreement& d, std::ostream* os) { *os << d.name; }

class RanksDisagree : public ScratchFolder, public ::testing::WithParamInterface<Disagreement> {};

// Every such job ends with one message and exit status 1, and no rank hangs
// (the command's timeout would turn a hang into another status).
TEST_P(RanksDisagree, TheJobEndsWithOneMessage) {
  const Disagreement& d = GetParam();
  WriteFile(dir_ + "/corpus.txt", HalvesCorpus(400));
  const std::vector<std::string> common =
      With(kTraining, {"-output", "out.txt", "-threads", "2", "-sync-rows", "8", "-sync-words", "500"});
  std::vector<std::string> command = Mpirun();
  command.insert(command.end(), {"-np", std::to_string(d.ranks_alike), LUMORA_BINARY});
  command.insert(command.end(), common.begin(), common.end());
  command.insert(command.end(), {":", "-np", "1", LUMORA_BINARY});
  command.insert(command.end(), d.other.begin(), d.other.end());
  command.insert(command.end(), common.begin(), common.end());
  RunResult run = RunCommand(command, dir_);
  EXPECT_EQ(run.status, 1) << run.output << run.errors;
  EXPECT_NE(run.output.find(d.message), std::string::npos) << run.output << run.errors;
  EXPECT_EQ(run.output.find("ERROR:"), run.output.rfind("ERROR:")) << run.output;
  EXPECT_FALSE(FileExists(dir_ + "/out.txt"));
}

std::string Differs(const char* option, const char* rank0, int rank, const char* other) {
  return lumora::Format("ERROR: the ranks were given different values of %s (rank 0: %s, rank %d: %s): every rank must "
                "take the same command line\n",
                option, rank0, rank, other);
}

const std::string kMessages[] = {
    Differs("-sync-rows", "8", 1, "9"),         Differs("-size", "24", 1, "32"),
    Differs("-hs", "0", 1, "1"),                Differs("-sync-bits", "16", 1, "32"),
    Differs("-sync-rule", "not given", 1, "2"), Differs("-iter", "4", 1, "2"),
    Differs("-negative", "5", 1, "3"),          Differs("-cbow", "1", 1, "0"),
    Differs("-window", "3", 2, "7"),            Differs("-senses", "0", 1, "1"),
    Differs("-synsets_input", "0", 1, "1"),     Differs("-synsets_target", "1", 1, "2"),
    Differs("-sample", "0", 1, "9.99999975e-05"), Differs("-interleave", "0", 1, "1"),
    Differs("-threads", "2", 1, "3"),           Differs("-output", "given", 1, "not given"),
    Differs("-size", "24", 1, "32"),
};

INSTANTIATE_TEST_SUITE_P(
    , RanksDisagree,
    ::testing::Values(
        Disagreement{"SyncRows", 1, {"-sync-rows", "9"}, kMessages[0].c_str()},
        Disagreement{"Size", 1, {"-size", "32"}, kMessages[1].c_str()},
        Disagreement{"Hs", 1, {"-hs", "1"}, kMessages[2].c_str()},
        Disagreement{"SyncBits", 1, {"-sync-bits", "32"}, kMessages[3].c_str()},
        Disagreement{"SyncRule", 1, {"-sync-rule", "2"}, kMessages[4].c_str()},
        Disagreement{"Iter", 1, {"-iter", "2"}, kMessages[5].c_str()},
        Disagreement{"Negative", 1, {"-negative", "3"}, kMessages[6].c_str()},
        Disagreement{"Cbow", 1, {"-cbow", "0"}, kMessages[7].c_str()},
        Disagreement{"WindowOnTheThirdRank", 2, {"-window", "7"}, kMessages[8].c_str()},
        Disagreement{"Senses", 1, {"-senses", "1"}, kMessages[9].c_str()},
        Disagreement{"SynsetsInput", 1, {"-synsets_input", "1"}, kMessages[10].c_str()},
        Disagreement{"SynsetsTarget", 1, {"-synsets_target", "2"}, kMessages[11].c_str()},
        Disagreement{"Sample", 1, {"-sample", "1e-4"}, kMessages[12].c_str()},
        Disagreement{"Interleave", 1, {"-interleave", "1"}, kMessages[13].c_str()},
        Disagreement{"Threads", 1, {"-threads", "3"}, kMessages[14].c_str()},
        // Without -output a rank would stop after the vocabulary while the
        // others train.
        Disagreement{"OutputOnlyOnSomeRanks", 1, {"-output", ""}, kMessages[15].c_str()},
        // Of several differences, the first in reading order is named.
        Disagreement{"FirstOptionIsNamed", 1, {"-window", "7", "-size", "32"}, kMessages[16].c_str()},
        // A rank's own checks fail on it alone: its message ends the job.
        Disagreement{"NoThreadsOnRank1", 1, {"-threads", "0"}, "ERROR: -threads must be at least 1 (got 0)\n"},
        Disagreement{"NothingToTrainOnRank1", 1, {"-hs", "0", "-negative", "0"},
                     "ERROR: nothing to train: -hs is 0 and -negative is 0; use -hs 1, -negative 5 or both\n"},
        Disagreement{"BadSyncWordsOnRank1", 1, {"-sync-words", "0"}, "ERROR: -sync-words must be at least 1"}),
    [](const ::testing::TestParamInfo<Disagreement>& info) { return info.param.name; });

}  // namespace
