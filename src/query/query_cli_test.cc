// End-to-end tests of lumora-query: the real binary on small fixture files
// whose neighbours were worked out by hand.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/version.h"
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

// Wherever an option name stands, and before the vectors are needed.
TEST_F(QueryCliTest, VersionPrintsTheBuildAndSucceeds) {
  const std::vector<std::vector<std::string>> cases = {
      {"-version"}, {"--version"}, {"-vectors", Path("none.txt"), "-version"}, {"-k", "0", "--version", "1"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VersionText("lumora-query"));
    EXPECT_EQ(r.out.rfind("lumora-query ", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  // As a value it is a name like any.
  testing::RunResult r = RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", "-version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(QueryCliTest, BadCommandLinesSayWhyInOneLine) {
  const std::string v = Path("synsets.txt");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-vectors", v, "-neighbors", "bank"}, "lumora-query: unknown option -neighbors; did you mean -neighbours?\n"},
      {{"-vectors", v, "-k"}, "lumora-query: -k needs a value\n"},
      {{"-vectors", v, "-k", "0", "-neighbours", "bank"}, "lumora-query: -k takes a whole number from 1 to 100000, not '0'\n"},
      {{"-vectors", v, "-k", "3x", "-neighbours", "bank"}, "lumora-query: -k takes a whole number from 1 to 100000, not '3x'\n"},
      {{"-vectors", v, "-kind", "lemmas", "-neighbours", "bank"}, "lumora-query: -kind takes words, synsets, senses or all, not 'lemmas'\n"},
      {{"-vectors", v, "-exclude-own", "2", "-neighbours", "bank"}, "lumora-query: -exclude-own takes a whole number from 0 to 1, not '2'\n"},
      {{"-vectors", v, "-threads", "0", "-neighbours", "bank"}, "lumora-query: -threads takes a whole number from 1 to 256, not '0'\n"},
      {{"-vectors", v, "-neighbours", "bank", "-senses", "bank"}, "lumora-query: -senses: only one action at a time\n"},
      {{"-neighbours", "bank"}, "lumora-query: -vectors FILE is required\n"},
      {{"-vectors", v, "-plot", "bank"}, "lumora-query: -plot needs -svg OUT.svg\n"},
      {{"-vectors", Path("none.txt"), "-neighbours", "bank"}, "lumora-query: cannot read the vector file " + Path("none.txt") + ": No such file or directory\n"},
      {{"-vectors", dir_, "-neighbours", "bank"}, "lumora-query: the vector file " + dir_ + " is a folder\n"},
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

// A single query that fails names what exists; a stream of queries does not
// pay for the search.
TEST_F(QueryCliTest, UnknownNamesSuggestWhatExists) {
  testing::WriteFile(Path("near.txt"), testing::TextVectors({{"bank", {1, 0}},
                                                             {"river", {0.6f, 0.8f}},
                                                             {"cat", {0, 1}},
                                                             {"cot", {0.1f, 1}},
                                                             {"cut", {0.2f, 1}},
                                                             {"wn:09213565n", {0.9f, 0.1f}}}));
  const std::string v = Path("near.txt"), svg = Path("x.svg");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-neighbours", "Bank"}, "Bank: unknown name 'Bank'; did you mean 'bank'? (-lower 1 looks names up in lower case)"},
      {{"-neighbours", "bnak"}, "bnak: unknown name 'bnak'; did you mean 'bank'?"},
      {{"-neighbours", "rivers - Cat"}, "rivers - Cat: unknown name 'rivers'; did you mean 'river'?"},
      {{"-neighbours", "river - Cat"}, "river - Cat: unknown name 'Cat'; did you mean 'cat'? (-lower 1 looks names up in lower case)"},
      {{"-lower", "1", "-neighbours", "cxt"}, "cxt: unknown name 'cxt'; did you mean 'cat', 'cot' or 'cut'?"},
      {{"-neighbours", "wn:09213565x"}, "wn:09213565x: unknown name 'wn:09213565x'; did you mean 'wn:09213565n'?"},
      {{"-neighbours", "nope"}, "nope: unknown name 'nope'"},
      {{"-neighbours", "banking"}, "banking: unknown name 'banking'"},  // 3 edits: too far
      // A word is asked for: a synset is no answer.
      {{"-senses", "bnak"}, "unknown word 'bnak'; did you mean 'bank'?"},
      {{"-senses", "wn:09213565"}, "unknown word 'wn:09213565'"},
      {{"-plot", "rivr", "-svg", svg}, "unknown word 'rivr'; did you mean 'river'?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-vectors", v};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumora-query: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  testing::RunResult r = RunQuery({"-vectors", v, "-k", "1"}, "Bank\nbank\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lumora-query: Bank: unknown name 'Bank'\n");
  EXPECT_EQ(r.out.substr(0, 7), "# bank\n");
}

TEST_F(QueryCliTest, AFaultyVectorFileIsOneLineNamingTheLine) {
  testing::WriteFile(Path("bad.txt"), "2 3\nbank 1 0 0 \nriver 0.6 0.8 \n");
  testing::RunResult r = RunQuery({"-vectors", Path("bad.txt"), "-neighbours", "bank"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: " + Path("bad.txt") + ": line 3: expected 3 values, found 2\n");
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

// A word and its own synset or senses in one list are one entry, at the
// place of the first of them, so that they do not fill the list twice.
TEST_F(QueryCliTest, AWordAndItsOwnRowsAreOneEntry) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  // Cosines to lake: river's synset 0.9554, river 0.9487, a synset of bank
  // (not of money) 0.5665, money 0.5300, slope 0.3162, bank 0.
  testing::WriteFile(Path("merge.txt"), testing::TextVectors({{"lake", {1, 0, 0}},
                                                              {"river", {0.9f, 0.3f, 0}},
                                                              {"wn:09411430n", {0.92f, 0.28f, 0.05f}},
                                                              {"money", {0.5f, 0, 0.8f}},
                                                              {"wn:08420278n", {0.55f, 0, 0.8f}},
                                                              {"slope", {0.3f, 0.9f, 0}},
                                                              {"bank", {0, 1, 0}}}));
  // Sense mode, cosines to lake: river's sense 0.9536, river 0.9487, bank's
  // two senses 0.8000 and 0.7071, slope 0.3162, bank itself 0.0995.
  testing::WriteFile(Path("merge_senses.txt"), testing::TextVectors({{"lake", {1, 0, 0}},
                                                                     {"river_wn:09411430n", {0.95f, 0.3f, 0}},
                                                                     {"river", {0.9f, 0.3f, 0}},
                                                                     {"bank_wn:09213565n", {0.8f, 0.6f, 0}},
                                                                     {"bank_wn:08420278n", {0.7f, 0, 0.7f}},
                                                                     {"bank", {0.1f, 1, 0}},
                                                                     {"slope", {0.3f, 0.9f, 0}}}));
  const std::string river = "river\ta large natural stream of water (larger than a creek); \"the river was navigable "
                            "for 50 miles\"";
  const std::string slope = "bank\tsloping land (especially the slope beside a body of water); \"they pulled the "
                            "canoe up on the bank\"; \"he sat on the bank of the river and watched the currents\"";
  const std::string institution = "depository_financial_institution,bank,banking_concern,banking_company\ta financial "
                                  "institution that accepts deposits and channels the money into lending activities; "
                                  "\"he cashed a check at the bank\"; \"that bank holds the mortgage on my home\"";
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string query;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // The word at its synset's place, labelled by it, the synset beside it.
      {"merge.txt", {"-k", "3"}, "lake",
       {"1\triver\tword\t0.9487\t" + river + "\twn:09411430n 0.9554",
        "2\twn:08420278n\tsynset\t0.5665\t" + institution, "3\tmoney\tword\t0.5300\t\t"}},
      // The kinds asked for still hold: nothing to merge.
      {"merge.txt", {"-k", "2", "-kind", "words"}, "lake", {"1\triver\tword\t0.9487\t\t", "2\tmoney\tword\t0.5300\t\t"}},
      {"merge.txt", {"-k", "1", "-kind", "synsets"}, "lake", {"1\twn:09411430n\tsynset\t0.9554\t" + river}},
      // The query's own rows are left out, or with -exclude-own 0 shown as
      // they are: it is other words that are merged.
      {"merge.txt", {"-k", "2"}, "river", {"1\tlake\tword\t0.9487\t\t", "2\tslope\tword\t0.6000\t\t"}},
      {"merge.txt", {"-k", "2", "-exclude-own", "0"}, "river",
       {"1\twn:09411430n\tsynset\t0.9983\t" + river, "2\tlake\tword\t0.9487\t\t"}},
      // A word beyond the list takes nothing from it: bank would be the 5th entry.
      {"merge_senses.txt", {"-k", "4"}, "lake",
       {"1\triver\tword\t0.9487\t" + river + "\triver_wn:09411430n 0.9536",
        "2\tbank_wn:09213565n\tsense\t0.8000\t" + slope, "3\tbank_wn:08420278n\tsense\t0.7071\t" + institution,
        "4\tslope\tword\t0.3162\t\t"}},
      // Within the list, the word takes in both its senses, at the first
      // one's place; the rows run out before 5 entries are made.
      {"merge_senses.txt", {"-k", "5"}, "lake",
       {"1\triver\tword\t0.9487\t" + river + "\triver_wn:09411430n 0.9536",
        "2\tbank\tword\t0.0995\t" + slope + "\tbank_wn:09213565n 0.8000,bank_wn:08420278n 0.7071",
        "3\tslope\tword\t0.3162\t\t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.query + " " + c.options.back());
    std::vector<std::string> args = {"-vectors", Path(c.file), "-neighbours", c.query};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = "# " + c.query + "\n";
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(r.out, expected);
    // The same answers from a stream of queries, answered together.
    std::vector<std::string> stream = {"-vectors", Path(c.file)};
    stream.insert(stream.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(RunQuery(stream, c.query + "\n" + c.query + "\n").out, expected + expected);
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
  testing::RunResult r = RunQuery({"-vectors", Path("senses.txt"), "-senses", "bank"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "# senses of bank, by cosine to the word; last column: WordNet's sense number");
  r = RunQuery({"-vectors", Path("senses.txt"), "-senses", "money"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lumora-query: no senses or synsets of 'money' in " + Path("senses.txt") + "\n");
  r = RunQuery({"-vectors", Path("senses.txt"), "-senses", "gold"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: unknown word 'gold'\n");
}

// Best cosine first whatever the table's order; ties by WordNet's sense
// number (counted within the part of speech), then senses WordNet does not
// list for the word.
TEST_F(QueryCliTest, SensesAreOrderedByCosineWithTheirSenseNumber) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  testing::WriteFile(Path("order.txt"), testing::TextVectors({{"bank", {1, 0, 0}},
                                                              {"bank_wn:99999999n", {0, 1, 0}},
                                                              {"bank_wn:08420278n", {0, 1, 0}},
                                                              {"bank_wn:13368318n", {0.6f, 0.8f, 0}},
                                                              {"bank_wn:09213565n", {0, 0, 1}},
                                                              {"bank_wn:02039431v", {0.8f, 0, 0.6f}}}));
  testing::RunResult r = RunQuery({"-vectors", Path("order.txt"), "-senses", "bank"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::vector<std::string>> got;
  for (const auto& f : TsvRows(r.out)) got.push_back({f.at(0), f.at(1), f.at(3), f.at(7)});
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"1", "bank_wn:02039431v", "0.8000", "1"},
                                                        {"2", "bank_wn:13368318n", "0.6000", "5"},
                                                        {"3", "bank_wn:09213565n", "0.0000", "1"},
                                                        {"4", "bank_wn:08420278n", "0.0000", "2"},
                                                        {"5", "bank_wn:99999999n", "0.0000", "-"}}));
}

// Answers that cannot be written fail the run instead of being lost with
// exit status 0: a single query, a table and a stream of queries.
TEST_F(QueryCliTest, AnswersLostToAFullDiskFailTheRun) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  testing::WriteFile(Path("pairs.txt"), "bank\triver\t5\nbank\tmoney\t7\nriver\tmoney\t2\n");
  for (const std::vector<std::string>& action : {std::vector<std::string>{"-neighbours", "bank"},
                                                 {"-similarity", Path("pairs.txt")}, {"-neighbours", "-"}}) {
    std::vector<std::string> command = {LUMORA_QUERY_BINARY, "-vectors", Path("synsets.txt"), "-wordnet", dir_};
    command.insert(command.end(), action.begin(), action.end());
    testing_support::RunResult run = testing_support::RunCommand(command, ".", [] {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    }, "bank\nriver\n");
    EXPECT_EQ(run.status, 1) << action[0];
    // (after the note that the folder holds no WordNet)
    EXPECT_TRUE(run.errors.ends_with("\nlumora-query: cannot write standard output: No space left on device\n"))
        << action[0] << ": " << run.errors;
  }
}

TEST_F(QueryCliTest, RepeatedOptionsKeepTheirFirstValue) {
  testing::RunResult r = RunQuery({"-vectors", Path("synsets.txt"), "-k", "1", "-k", "3", "-kind", "words", "-neighbours",
                                   "bank", "-neighbours", "river", "-vectors", Path("none.txt")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "# bank\n1\tmoney\tword\t0.8000\t\t\n");
}

// The picture may not replace a file that the run reads, by any name, and
// a place where it cannot be written is told before the vectors are read.
TEST_F(QueryCliTest, ThePictureNeverReplacesAFileTheRunReads) {
  const std::string v = Path("synsets.txt");
  const std::string before = testing::ReadFile(v);
  std::filesystem::create_symlink(v, Path("link.svg"));
  std::filesystem::create_directory(Path("wn"));
  testing::WriteFile(Path("wn/data.noun"), "  1 This is WordNet's data.noun\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-svg", v}, "-svg " + v + " and -vectors " + v},
      {{"-svg", Path("link.svg")}, "-svg " + Path("link.svg") + " and -vectors " + v},
      {{"-svg", Path("./synsets.txt")}, "-svg " + Path("./synsets.txt") + " and -vectors " + v},
      {{"-wordnet", Path("wn"), "-svg", Path("wn/data.noun")},
       "-svg " + Path("wn/data.noun") + " and -wordnet " + Path("wn") + "/data.noun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-vectors", v, "-plot", "bank"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumora-query: " + c.message + " are the same file: the result would overwrite what the run reads\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testing::ReadFile(v), before);
  EXPECT_EQ(testing::ReadFile(Path("wn/data.noun")), "  1 This is WordNet's data.noun\n");
  testing::RunResult r = RunQuery({"-vectors", v, "-plot", "bank", "-svg", Path("no/bank.svg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: cannot create the SVG file " + Path("no/bank.svg") + ": folder " + Path("no") +
                       " does not exist\n");
}

// A FIFO would be mapped as an empty file, or block the run for good.
TEST_F(QueryCliTest, PipesAreRefusedRatherThanReadOrWaitedOn) {
  ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("sets"));
  testing::WriteFile(Path("sets/a.txt"), "bank river 3\n");
  ASSERT_EQ(mkfifo(Path("sets/b.txt").c_str(), 0600), 0);
  const std::string v = Path("synsets.txt");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-vectors", Path("fifo.txt"), "-neighbours", "bank"}, "the vector file " + Path("fifo.txt")},
      {{"-vectors", v, "-similarity", Path("fifo.txt")}, "the pairs file " + Path("fifo.txt")},
      {{"-vectors", v, "-similarity", Path("sets")}, "the pairs file " + Path("sets/b.txt")},
      {{"-vectors", v, "-analogies", Path("fifo.txt")}, "the questions file " + Path("fifo.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::RunResult r = testing::RunQueryWithin(10, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumora-query: " + c.message + " is not a regular file (a pipe, FIFO or device)\n");
  }
}

// A query that is exactly a row's name is that row, operators or not.
TEST_F(QueryCliTest, RowsNamedLikeOperatorsCanBeAskedAbout) {
  testing::WriteFile(Path("ops.txt"), testing::TextVectors({{"+", {1, 0}}, {"-", {0, 1}}, {"a", {1, 1}}}));
  testing::RunResult r = RunQuery({"-vectors", Path("ops.txt"), "-neighbours", "+"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "# +\n1\ta\tword\t0.7071\t\t\n2\t-\tword\t0.0000\t\t\n");
  // "-" as the argument reads standard input, where it is a query like any.
  r = RunQuery({"-vectors", Path("ops.txt"), "-neighbours", "-", "-k", "1"}, " - \na - -\n+\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "#  - \n1\ta\tword\t0.7071\t\t\n# +\n1\ta\tword\t0.7071\t\t\n");
  EXPECT_EQ(r.err, "lumora-query: a - -: two operators in a row\n");
}

// A binary file's names may hold any byte but a blank and a line feed.
TEST_F(QueryCliTest, TabsInNamesAreEscapedSoTheColumnsHold) {
  testing::WriteFile(Path("odd.bin"), testing::BinaryVectors({{"q", {1, 0}},
                                                              {"tab\there", {0.9f, 0.1f}},
                                                              {"cr\rhere", {0.8f, 0.2f}},
                                                              {"back\\slash", {0.7f, 0.3f}}}));
  testing::RunResult r = RunQuery({"-vectors", Path("odd.bin"), "-neighbours", "q"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::vector<std::string>> rows = TsvRows(r.out);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> names;
  for (const auto& fields : rows) {
    EXPECT_EQ(fields.size(), 6u);
    names.push_back(fields[1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tab\\there", "cr\\rhere", "back\\\\slash"}));
}

// Names and values from a file, and queries, may hold bytes that would
// drive the terminal; messages show them escaped.
TEST_F(QueryCliTest, MessagesShowControlBytesEscaped) {
  const std::string red = "\x1b[31mred";
  testing::WriteFile(Path("dup.bin"), testing::BinaryVectors({{red, {1, 0}}, {"b", {0, 1}}, {red, {1, 1}}}));
  testing::RunResult r = RunQuery({"-vectors", Path("dup.bin"), "-neighbours", "\x1b]0;title\x07"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: " + Path("dup.bin") +
                       ": 1 duplicate name (first '\\x1b[31mred' on line 4); the first row of each is kept\n"
                       "lumora-query: \\x1b]0;title\\x07: unknown name '\\x1b]0;title\\x07'\n");
  testing::WriteFile(Path("bad.txt"), "1 2\nw\x1b[2J 1 2,5\n");
  r = RunQuery({"-vectors", Path("bad.txt"), "-senses", "\x9b" "2J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: " + Path("bad.txt") + ": line 2: '2,5' is not a number\n");
  r = RunQuery({"-vectors", Path("synsets.txt"), "-senses", "\x9b" "2J"});
  EXPECT_EQ(r.err, "lumora-query: unknown word '\\x9b2J'\n");
}

TEST_F(QueryCliTest, SensesOfASynsetAreThoseOfItsLemmas) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  // One block per lemma of the institution, as -senses LEMMA prints it. In
  // sense mode only "bank" has senses; in synset mode every lemma has the
  // synset itself.
  const std::string order = ", by cosine to the word; last column: WordNet's sense number";
  const std::string bank_block = "# senses of bank, a lemma of wn:08420278n" + order + "\n";
  for (const char* file : {"senses.txt", "synsets.txt"}) {
    SCOPED_TRACE(file);
    testing::RunResult of_word = RunQuery({"-vectors", Path(file), "-senses", "bank"});
    ASSERT_EQ(of_word.status, 0);
    testing::RunResult r = RunQuery({"-vectors", Path(file), "-senses", "wn:08420278n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = bank_block + of_word.out.substr(of_word.out.find('\n') + 1);
    if (std::string(file) == "senses.txt") {
      EXPECT_EQ(r.out, expected);
      continue;
    }
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    std::vector<std::string> headers;
    for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
      if (r.out[at] == '#') headers.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"# senses of depository_financial_institution, a lemma of wn:08420278n" + order,
                                                 "# senses of bank, a lemma of wn:08420278n" + order,
                                                 "# senses of banking_concern, a lemma of wn:08420278n" + order,
                                                 "# senses of banking_company, a lemma of wn:08420278n" + order}));
  }
  // Without WordNet the lemmas are the words of the table's senses.
  testing::RunResult r = RunQuery({"-vectors", Path("senses.txt"), "-wordnet", Path("nowhere"), "-senses",
                                   "wn:09213565n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "# senses of bank, a lemma of wn:09213565n" + order);
  EXPECT_EQ(TsvRows(r.out).size(), 2u);
  r = RunQuery({"-vectors", Path("senses.txt"), "-senses", "wn:00000000n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: unknown synset 'wn:00000000n': not in WordNet (/usr/share/wordnet) nor in a "
                   "sense of " + Path("senses.txt") + "\n");
}

// Every label's text (its width estimated from its characters) lies inside
// the frame and off the legend: a point at the top edge with a pile of
// others on it, and names far wider than the frame, in bytes shown as \xNN
// too.
TEST_F(QueryCliTest, PlotLabelsStayInsideTheFrameAndOffTheLegend) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 is not installed";
  // A line of points, six on its top end and four off to one side; a name
  // far wider than the frame at the top.
  std::vector<Row> rows = {{"w", {1, 0, 0, 0}}};
  for (int i = 0; i < 8; i++) rows.push_back({"spread_" + std::to_string(i), {1, -0.5f + i / 7.0f, 0, 0}});
  for (int i = 0; i < 6; i++) rows.push_back({"copy_" + std::to_string(i), {1, 0.5f, 0, 0}});
  for (int i = 0; i < 4; i++) rows.push_back({"cluster_word_0" + std::to_string(i), {1, 0, 0.8f, 0}});
  rows.push_back({"a_neighbour_whose_name_runs_on_and_on_far_past_the_width_of_the_whole_frame_and_into_the_legend",
                  {1, 0.5f, 0.001f, 0}});
  testing::WriteFile(Path("pile.bin"), testing::BinaryVectors(rows));
  // Bytes that are drawn as \xNN take four times their room.
  rows.push_back({std::string(60, '\xff'), {1, 0, 0, 0.001f}});
  testing::WriteFile(Path("bytes.bin"), testing::BinaryVectors(rows));
  testing::WriteFile(Path("check.py"), R"(import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
frame, legend, labels = None, [], []
for el in root:
    tag = el.tag.split('}')[-1]
    if tag == 'rect' and el.get('fill') == 'none':
        x, y, w, h = (float(el.get(k)) for k in ('x', 'y', 'width', 'height'))
        frame = (x, y, x + w, y + h)
    elif tag == 'circle' and el.get('class') == 'legend':
        cx, cy, r = (float(el.get(k)) for k in ('cx', 'cy', 'r'))
        legend.append((cx - r, cy - r, cx + r, cy + r))
    elif tag == 'text' and el.get('class') in ('legend', 'label'):
        size, x, y = float(el.get('font-size')), float(el.get('x')), float(el.get('y'))
        w = 0.55 * size * len(el.text or '')
        x0 = x - w if el.get('text-anchor') == 'end' else x
        box = (x0, y - 0.8 * size, x0 + w, y + 0.2 * size)
        (legend if el.get('class') == 'legend' else labels).append((box, el.text))
legend = [b if isinstance(b[0], float) else b[0] for b in legend]
key = (min(b[0] for b in legend), min(b[1] for b in legend), max(b[2] for b in legend), max(b[3] for b in legend))
for (x0, y0, x1, y1), text in labels:
    if not (frame[0] <= x0 and x1 <= frame[2] and frame[1] <= y0 and y1 <= frame[3]):
        print('outside the frame:', text)
    if not (x1 <= key[0] or key[2] <= x0 or y1 <= key[1] or key[3] <= y0):
        print('on the legend:', text)
print(len(labels), 'labels')
)");
  for (const char* file : {"pile.bin", "bytes.bin"}) {
    SCOPED_TRACE(file);
    testing::RunResult r = RunQuery({"-vectors", Path(file), "-plot", "w", "-svg", Path("w.svg"), "-k", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string points = std::string(file) == "pile.bin" ? "20" : "21";
    EXPECT_EQ(r.out, Path("w.svg") + ": " + points + " points (0 senses or synsets)\n");
    std::string command = "python3 " + Path("check.py") + " " + Path("w.svg") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    EXPECT_EQ(pclose(pipe), 0) << report;
    EXPECT_EQ(report, points + " labels\n");
    // The long names are cut, not dropped.
    std::string svg = testing::ReadFile(Path("w.svg"));
    EXPECT_NE(svg.find(">a_neighbour_whose_name_runs_on_and_on"), std::string::npos);
    if (points == "21") EXPECT_NE(svg.find("\\xff\\xff...</text>"), std::string::npos);
  }
}

// Names that are not XML text (bytes that are not UTF-8, control bytes, a
// zero byte, U+FFFE) still make a well-formed picture.
TEST_F(QueryCliTest, ThePictureIsWellFormedWhateverTheNames) {
  if (!testing::HavePython()) GTEST_SKIP() << "python3 is not installed";
  testing::WriteFile(Path("odd.bin"), testing::BinaryVectors({{"bank", {1, 0, 0}},
                                                              {"bad\xff\xc3(", {0.9f, 0.1f, 0}},
                                                              {"bell\x07", {0.8f, 0, 0.2f}},
                                                              {std::string("nul\0byte", 8), {0.7f, 0.3f, 0}},
                                                              {"not\xef\xbf\xbe", {0.6f, 0, 0.4f}},
                                                              {"fine\xc3\xa9<&>", {0.5f, 0.5f, 0}}}));
  testing::RunResult r = RunQuery({"-vectors", Path("odd.bin"), "-plot", "bank", "-svg", Path("odd.svg")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Path("odd.svg") + ": 6 points (0 senses or synsets)\n");
  std::string complaint;
  EXPECT_TRUE(testing::WellFormedXml(Path("odd.svg"), &complaint)) << complaint;
  std::string svg = testing::ReadFile(Path("odd.svg"));
  for (const char* label : {">bad\\xff\\xc3(</text>", ">bell\\x07</text>", ">nul\\x00byte</text>",
                            ">not\\xef\\xbf\\xbe</text>", ">fine\xc3\xa9&lt;&amp;&gt;</text>"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
}

}  // namespace
}  // namespace lumora::query
