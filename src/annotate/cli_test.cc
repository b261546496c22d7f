// End-to-end tests: the real lumora-annotate (and lumora) binaries on small
// inputs written here.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::FixtureDir;
using annotate_testing::ReadBytes;
using annotate_testing::RunAnnotate;
using annotate_testing::WriteBytes;

class AnnotateCli : public annotate_testing::TempDirTest {
 protected:
  std::vector<std::string> FixtureArgs(const std::string& in, const std::string& out) {
    return {"-input", in, "-output", out, "-wordnet", FixtureDir(), "-tagger", "none", "-debug", "0"};
  }
  // Names in the scratch folder, to see that no partial file is left.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AnnotateCli, HelpIsPrintedWithoutArgumentsOrWhenAsked) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
    annotate_testing::Run run = RunAnnotate(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("lumora-annotate -input FILE -output FILE"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(AnnotateCli, BadOptionsStopWithOneLine) {
  WriteBytes(Path("in"), "bank\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-input", Path("in"), "-output", Path("out"), "-bogus", "1"}, "unknown option -bogus"},
      {{"-input", Path("in"), "-output", Path("out"), "-mode", "best"}, "-mode takes first, all or connected"},
      {{"-input", Path("in"), "-output", Path("out"), "-threads", "0"}, "-threads needs a whole number"},
      {{"-input", Path("in"), "-output", Path("out"), "-window", "5x"}, "-window needs a whole number"},
      {{"-input", Path("in"), "-output", Path("out"), "-mwe", "2"}, "-mwe needs a whole number from 0 to 1"},
      {{"-input", Path("in"), "-output"}, "option -output needs a value"},
      {{"-output", Path("out")}, "option -input is missing"},
      {{"-input", Path("in")}, "option -output is missing"},
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", Path("nowhere")},
       "cannot read WordNet file " + Path("nowhere") + "/data.noun (install the Debian package wordnet-base"},
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", Path("no.tagger")},
       "cannot read tagger model " + Path("no.tagger")},
      // Both load at once; WordNet's fault is named.
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", Path("nowhere"), "-tagger", Path("no.tagger")},
       "cannot read WordNet file " + Path("nowhere") + "/data.noun"},
      {{"-input", Path("missing"), "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", "none"},
       "cannot open input " + Path("missing")},
      {{"-input", Path("in"), "-output", Path("no/such/folder/out"), "-wordnet", FixtureDir(), "-tagger", "none"},
       "cannot create output " + Path("no/such/folder/out")},
  };
  for (const Case& c : cases) {
    annotate_testing::Run run = RunAnnotate(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("lumora-annotate: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"in"});
}

TEST_F(AnnotateCli, FilesAndStandardStreamsGiveTheSameCorpus) {
  const std::string text = "The bank of the river.\r\n\n  New York\tdogs\nbank";
  const std::string expected =
      "The bank%&$wn:00000002n of the river.%&$wn:00000005n\r\n\n  New_York%&$wn:00000006n\tdogs%&$wn:00000007n\n"
      "bank%&$wn:00000002n";
  WriteBytes(Path("in.txt"), text);
  annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("in.txt"), Path("out.txt")));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadBytes(Path("out.txt")), expected);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.txt", "out.txt"}));

  run = RunAnnotate(FixtureArgs("-", "-"), text);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);

  // gzip through standard input; the closing summary on standard error.
  std::vector<std::string> args = FixtureArgs("-", "-");
  args.pop_back();
  args.pop_back();
  std::string gz(200, '\0');
  uLongf size = gz.size();
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = (Bytef*)text.data(), z.avail_in = text.size(), z.next_out = (Bytef*)gz.data(), z.avail_out = size;
  deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);
  run = RunAnnotate(args, gz);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_NE(run.err.find("4 lines, 9 tokens, 6 annotated"), std::string::npos) << run.err;
}

TEST_F(AnnotateCli, OutputThatIsTheInputIsRefused) {
  WriteBytes(Path("in"), "bank\n");
  std::filesystem::create_hard_link(Path("in"), Path("link"));
  for (const std::string& out : {Path("in"), dir_ + "/./in", Path("link")}) {
    annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("in"), out));
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_NE(run.err.find("is the input"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(Path("in")), "bank\n");
  }
}

TEST_F(AnnotateCli, FailedRunLeavesNoOutputAndKeepsAnOldOne) {
  // A gzip header followed by nonsense.
  WriteBytes(Path("bad.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "not deflate data");
  WriteBytes(Path("out"), "old\n");
  annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("bad.gz"), Path("out")));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("corrupt gzip input " + Path("bad.gz")), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(Path("out")), "old\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"bad.gz", "out"}));
}

bool HaveRealData() { return LUMORA_HAVE_TAGGER && annotate_testing::RealWordNet(); }

TEST_F(AnnotateCli, RealWordNetAndTaggerTellSensesByPartOfSpeech) {
  if (!HaveRealData()) GTEST_SKIP() << "no WordNet in /usr/share/wordnet or no tagger model";
  WriteBytes(Path("in"),
             "They bank on it.\nThe bank of the river was steep.\nYou can bank on it.\nA can of beans.\n");
  annotate_testing::Run run = RunAnnotate({"-input", Path("in"), "-output", "-", "-debug", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::regex_search(got[0], std::regex("^They bank%&\\$wn:\\d{8}v on it\\.$"))) << got[0];
  EXPECT_TRUE(std::regex_search(got[1], std::regex("^The bank%&\\$wn:09213565n of the river"))) << got[1];
  EXPECT_TRUE(std::regex_search(got[1], std::regex(" was%&\\$wn:\\d{8}v steep\\.%&\\$wn:\\d{8}a$"))) << got[1];
  EXPECT_TRUE(std::regex_search(got[2], std::regex("^You can bank%&\\$wn:\\d{8}v on it\\.$"))) << got[2];
  EXPECT_TRUE(std::regex_search(got[3], std::regex("^A can%&\\$wn:\\d{8}n of beans\\.%&\\$wn:\\d{8}n$"))) << got[3];
}

TEST_F(AnnotateCli, PlainTextTrainsWordAndSynsetVectorsWithThreads) {
  if (!HaveRealData()) GTEST_SKIP() << "no WordNet in /usr/share/wordnet or no tagger model";
  std::string text;
  const char* subjects[] = {"The farmer", "A child", "My neighbour", "The old fisherman"};
  const char* actions[] = {"walked along the bank of the river", "deposited money at the bank",
                           "caught a fish in the lake", "read a book about New York"};
  for (int i = 0; i < 400; ++i) text += std::string(subjects[i % 4]) + " " + actions[(i / 4 + i) % 4] + ".\n";
  WriteBytes(Path("plain.txt"), text);
  annotate_testing::Run run =
      RunAnnotate({"-input", Path("plain.txt"), "-output", Path("corpus.txt"), "-threads", "4", "-debug", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  annotate_testing::Run train = annotate_testing::RunProgram(
      LUMORA_BINARY, {"-train", Path("corpus.txt"), "-output", Path("vectors.txt"), "-size", "8", "-iter", "1",
                      "-min-count", "2", "-threads", "2", "-debug", "0"});
  ASSERT_EQ(train.status, 0) << train.out;
  std::istringstream vectors(ReadBytes(Path("vectors.txt")));
  size_t rows = 0, size = 0, words = 0, synsets = 0, lines = 0;
  vectors >> rows >> size;
  std::string line;
  std::getline(vectors, line);
  bool bank = false, bank_noun = false;
  while (std::getline(vectors, line)) {
    ++lines;
    std::string text = line.substr(0, line.find(' '));
    std::regex synset_id("wn:\\d{8}[nvar]");
    if (std::regex_match(text, synset_id)) ++synsets;
    else ++words;
    bank |= text == "bank";
    bank_noun |= text == "wn:09213565n";
  }
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(lines, rows);
  EXPECT_TRUE(bank);
  EXPECT_TRUE(bank_noun);
  EXPECT_GT(words, 10u);
  EXPECT_GT(synsets, 10u);
}

}  // namespace

}  // namespace lumora::annotate
