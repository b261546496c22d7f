// End-to-end tests of lumora-query: the real binary on small fixture files
// whose neighbours were worked out by hand.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "query/query_test_support.h"

namespace lumora::query {
namespace {

using testing::Row;
using testing::RunQuery;
using testing::TsvRows;

// Synset mode: "bank" and its two WordNet synsets (a slope, an institution).
// Cosines to bank (1,0,0): slope synset 0.9939, institution synset 0.9762,
// money 0.8, river 0.6, slope 0.
const std::vector<Row> kSynsetRows = {
    {"bank", {1, 0, 0}},         {"river", {0.6f, 0.8f, 0}},       {"money", {0.8f, 0, 0.6f}},
    {"slope", {0, 1, 0}},        {"wn:09213565n", {0.9f, 0.1f, 0}}, {"wn:08420278n", {0.9f, 0, 0.2f}},
};

// Sense mode: the same words and the two senses of bank, (1,1,0) and (1,0,1).
const std::vector<Row> kSenseRows = {
    {"bank", {1, 0, 0}},
    {"river", {0.6f, 0.8f, 0}},
    {"money", {0.8f, 0, 0.6f}},
    {"slope", {0, 1, 0}},
    {"bank_wn:09213565n", {1, 1, 0}},
    {"bank_wn:08420278n", {1, 0, 1}},
};

// name and cosine of every answer line.
std::vector<std::pair<std::string, std::string>> Answers(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> answers;
  for (const auto& fields : TsvRows(out)) answers.push_back({fields.at(1), fields.at(3)});
  return answers;
}

using Answer = std::vector<std::pair<std::string, std::string>>;

class QueryCliTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testing::WriteFile(Path("synsets.txt"), testing::TextVectors(kSynsetRows));
    testing::WriteFile(Path("synsets.bin"), testing::BinaryVectors(kSynsetRows));
    testing::WriteFile(Path("senses.txt"), testing::TextVectors(kSenseRows));
  }
};

TEST_F(QueryCliTest, HelpWithoutArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: lumora-query -vectors FILE"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(QueryCliTest, BadCommandLinesSayWhyInOneLine) {
  const std::string v = Path("synsets.txt");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-vectors", v, "-neighbors", "bank"}, "lumora-query: unknown option '-neighbors' (lumora-query -h lists them)\n"},
      {{"-vectors", v, "-k"}, "lumora-query: -k needs a value\n"},
      {{"-vectors", v, "-k", "0", "-neighbours", "bank"}, "lumora-query: -k expects a whole number from 1 to 100000, not '0'\n"},
      {{"-vectors", v, "-k", "3x", "-neighbours", "bank"}, "lumora-query: -k expects a whole number from 1 to 100000, not '3x'\n"},
      {{"-vectors", v, "-kind", "lemmas", "-neighbours", "bank"}, "lumora-query: -kind expects words, synsets, senses or all, not 'lemmas'\n"},
      {{"-vectors", v, "-exclude-own", "2", "-neighbours", "bank"}, "lumora-query: -exclude-own expects a whole number from 0 to 1, not '2'\n"},
      {{"-vectors", v, "-neighbours", "bank", "-senses", "bank"}, "lumora-query: -senses: only one action at a time\n"},
      {{"-neighbours", "bank"}, "lumora-query: -vectors FILE is required\n"},
      {{"-vectors", v, "-plot", "bank"}, "lumora-query: -plot needs -svg OUT.svg\n"},
      {{"-vectors", Path("none.txt"), "-neighbours", "bank"}, Path("none.txt") + ": cannot read: No such file or directory\n"},
      {{"-vectors", dir_, "-neighbours", "bank"}, dir_ + ": cannot read: Is a directory\n"},
      {{"-vectors", v, "-neighbours", "bank - nope"}, "lumora-query: bank - nope: unknown name 'nope'\n"},
      {{"-vectors", v, "-neighbours", "bank bank"}, "lumora-query: bank bank: expected + or - between 'bank' and 'bank'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing::RunResult r = RunQuery(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(QueryCliTest, AFaultyVectorFileIsOneLineNamingTheLine) {
  testing::WriteFile(Path("bad.txt"), "2 3\nbank 1 0 0 \nriver 0.6 0.8 \n");
  testing::RunResult r = RunQuery({"-vectors", Path("bad.txt"), "-neighbours", "bank"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Path("bad.txt") + ": line 3: expected 3 values, found 2\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(QueryCliTest, NeighboursLeaveOutWhatIsTheSame) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string query;
    Answer expected;
  };
  const Case cases[] = {
      // A word's own synsets (WordNet lemmas) are left out...
      {"synsets.txt", {}, "bank", {{"money", "0.8000"}, {"river", "0.6000"}, {"slope", "0.0000"}}},
      {"synsets.bin", {}, "bank", {{"money", "0.8000"}, {"river", "0.6000"}, {"slope", "0.0000"}}},
      // ...unless asked for.
      {"synsets.txt", {"-exclude-own", "0", "-k", "3"}, "bank",
       {{"wn:09213565n", "0.9939"}, {"wn:08420278n", "0.9762"}, {"money", "0.8000"}}},
      // A synset's own words (its lemmas) are left out: bank, not the other synset.
      {"synsets.txt", {}, "wn:08420278n",
       {{"wn:09213565n", "0.9702"}, {"money", "0.9111"}, {"river", "0.5857"}, {"slope", "0.0000"}}},
      {"synsets.txt", {"-kind", "synsets"}, "money", {{"wn:08420278n", "0.9111"}, {"wn:09213565n", "0.7951"}}},
      {"synsets.txt", {"-kind", "words", "-k", "2"}, "river + slope", {{"bank", "0.3162"}, {"money", "0.2530"}}},
      // Sense mode: a word's senses are its own; a sense's word is its own.
      {"senses.txt", {}, "bank", {{"money", "0.8000"}, {"river", "0.6000"}, {"slope", "0.0000"}}},
      {"senses.txt", {"-exclude-own", "0", "-k", "3"}, "bank",
       {{"money", "0.8000"}, {"bank_wn:09213565n", "0.7071"}, {"bank_wn:08420278n", "0.7071"}}},
      {"senses.txt", {}, "bank_wn:09213565n",
       {{"river", "0.9899"}, {"slope", "0.7071"}, {"money", "0.5657"}, {"bank_wn:08420278n", "0.5000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.query);
    std::vector<std::string> args = {"-vectors", Path(c.file), "-neighbours", c.query};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "# " + c.query);
    EXPECT_EQ(Answers(r.out), c.expected);
  }
}

TEST_F(QueryCliTest, WordNetIdsCarryLemmasAndGloss) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  testing::RunResult r = RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", "wn:08420278n", "-k", "2"});
  auto rows = TsvRows(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "1", "wn:09213565n", "synset", "0.9702", "bank",
                         "sloping land (especially the slope beside a body of water); \"they pulled the "
                         "canoe up on the bank\"; \"he sat on the bank of the river and watched the currents\""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "money", "word", "0.9111", "", ""}));

  // Without WordNet: the same answers, no labels, one warning.
  r = RunQuery({"-vectors", Path("synsets.txt"), "-wordnet", Path("nowhere"), "-neighbours", "money",
                "-k", "1", "-kind", "synsets"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "# money\n1\twn:08420278n\tsynset\t0.9111\t\t\n");
  EXPECT_EQ(r.err, "lumora-query: no WordNet data in " + Path("nowhere") +
                       "; WordNet ids are shown without labels\n");
}

TEST_F(QueryCliTest, QueriesFromStandardInputGoOnPastAnUnknownName) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  std::vector<std::string> queries = {"bank", "wn:08420278n", "money - river", "nope", "river", "slope + bank"};
  std::string input;
  std::string expected;
  for (const std::string& q : queries) {
    input += q + "\r\n";
    if (q == "nope") continue;
    testing::RunResult one = RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", q, "-k", "3"});
    ASSERT_EQ(one.status, 0);
    expected += one.out;
  }
  input += "\n   \n";  // blank lines are skipped
  for (const char* action : {"-neighbours", ""}) {
    SCOPED_TRACE(action);
    std::vector<std::string> args = {"-vectors", Path("synsets.txt"), "-k", "3"};
    if (*action) args.insert(args.end(), {action, "-"});
    testing::RunResult r = RunQuery(args, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "lumora-query: nope: unknown name 'nope'\n");
  }
  // The last line counts without a line feed; no input is no output.
  EXPECT_EQ(RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", "-", "-k", "1"}, "bank").out,
            "# bank\n1\tmoney\tword\t0.8000\t\t\n");
  EXPECT_EQ(RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", "-"}, "").out, "");
}

// A program that drives lumora-query through pipes gets each answer before
// it sends the next query.
TEST_F(QueryCliTest, EachAnswerComesBeforeTheNextQuery) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  int to_query[2], from_query[2];
  ASSERT_EQ(pipe(to_query), 0);
  ASSERT_EQ(pipe(from_query), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_query[0], 0);
    dup2(from_query[1], 1);
    close(to_query[1]);
    close(from_query[0]);
    execl(LUMORA_QUERY_BINARY, LUMORA_QUERY_BINARY, "-vectors", Path("senses.txt").c_str(), "-k", "2",
          "-neighbours", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_query[0]);
  close(from_query[1]);
  // Reads until `lines` whole lines have come; a generous deadline only
  // keeps a broken build from hanging the suite.
  auto read_lines = [&](int lines) {
    std::string got;
    while (std::count(got.begin(), got.end(), '\n') < lines) {
      pollfd p{from_query[0], POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      char buffer[4096];
      ssize_t n = read(from_query[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  };
  ASSERT_EQ(write(to_query[1], "bank\n", 5), 5);
  EXPECT_EQ(read_lines(3), "# bank\n1\tmoney\tword\t0.8000\t\t\n2\triver\tword\t0.6000\t\t\n");
  ASSERT_EQ(write(to_query[1], "slope\n", 6), 6);
  EXPECT_EQ(read_lines(3), "# slope\n1\triver\tword\t0.8000\t\t\n2\tbank_wn:09213565n\tsense\t0.7071"
                           "\tbank\tsloping land (especially the slope beside a body of water); \"they pulled the "
                           "canoe up on the bank\"; \"he sat on the bank of the river and watched the currents\"\n");
  close(to_query[1]);
  EXPECT_EQ(read_lines(1), "");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(from_query[0]);
}

TEST_F(QueryCliTest, SensesOfAWordWithTheirNearestWords) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  struct Case {
    std::string file;
    std::vector<std::vector<std::string>> expected;  // name, cosine, lemmas, nearest words
  };
  const Case cases[] = {
      {"senses.txt",
       {{"bank_wn:09213565n", "0.7071", "bank", "river,slope,money"},
        {"bank_wn:08420278n", "0.7071", "depository_financial_institution,bank,banking_concern,banking_company",
         "money,river,slope"}}},
      // Synset mode: the synsets whose WordNet lemmas include the word.
      {"synsets.txt",
       {{"wn:09213565n", "0.9939", "bank", "money,river,slope"},
        {"wn:08420278n", "0.9762", "depository_financial_institution,bank,banking_concern,banking_company",
         "money,river,slope"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::RunResult r = RunQuery({"-vectors", Path(c.file), "-senses", "bank"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::vector<std::string>> got;
    for (const auto& f : TsvRows(r.out)) got.push_back({f.at(1), f.at(3), f.at(4), f.at(6)});
    EXPECT_EQ(got, c.expected);
  }
  testing::RunResult r = RunQuery({"-vectors", Path("senses.txt"), "-senses", "money"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lumora-query: no senses or synsets of 'money' in " + Path("senses.txt") + "\n");
  r = RunQuery({"-vectors", Path("senses.txt"), "-senses", "gold"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: unknown word 'gold'\n");
}

}  // namespace
}  // namespace lumora::query
