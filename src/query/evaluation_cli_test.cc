// End-to-end tests of -similarity and -analogies on fixtures scored by hand.

#include <gtest/gtest.h>

#include <cmath>

#include "query/query_test_support.h"

namespace lumora::query {
namespace {

using testing::RunQuery;

class EvaluationCliTest : public testing::TempDirTest {
 protected:
  std::string ZeroNote() const {
    return "lumora-query: " + Path("v.txt") + ": 1 zero vector (first 'z'); never shown as a neighbour\n";
  }
};

// Cosines: a-b 0.8, a-c 0, a-d -0.6, b-c 0.6; z is a zero vector.
const std::vector<testing::Row> kPairRows = {
    {"a", {1, 0}}, {"b", {0.8f, 0.6f}}, {"c", {0, 1}}, {"d", {-0.6f, 0.8f}}, {"z", {0, 0}},
};

const char* const kPairs =
    "# a comment, then pairs\n"
    "a b 9\n"
    "a\tc\t5\r\n"
    "a d 1\n"
    "\n"
    "b c 6\n"
    "A B 9\n"
    "a zz 3\n"
    "a z 2\n"
    "bad line\n"
    "a b x\n";

TEST_F(EvaluationCliTest, SimilarityCorrelatesCosinesWithScores) {
  testing::WriteFile(Path("v.txt"), testing::TextVectors(kPairRows));
  testing::WriteFile(Path("pairs.txt"), kPairs);
  struct Case {
    std::vector<std::string> options;
    std::string row;  // after the file name
  };
  // Found as written: 4 of 7 pairs; human ranks and cosine ranks agree, so
  // Spearman is 1; Pearson 6 / sqrt(32.75 x 1.2) = 0.9571.
  // In lower case "A B 9" is found too: Pearson 7.8 / sqrt(44 x 1.488) = 0.9640.
  const Case cases[] = {
      {{}, "\t7\t4\t0.5714\t1.0000\t0.9571\t2\n"},
      {{"-lower", "1"}, "\t7\t5\t0.7143\t1.0000\t0.9640\t2\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-vectors", Path("v.txt"), "-similarity", Path("pairs.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "file\tpairs\tfound\tcoverage\tspearman\tpearson\tmalformed\n" + Path("pairs.txt") + c.row);
    EXPECT_EQ(r.err, ZeroNote() + "lumora-query: " + Path("pairs.txt") + ": 2 malformed lines (first: line 10)\n");
  }
}

TEST_F(EvaluationCliTest, SimilarityOverAFolderAndAsJson) {
  testing::WriteFile(Path("v.txt"), testing::TextVectors(kPairRows));
  std::filesystem::create_directory(Path("sets"));
  testing::WriteFile(Path("sets/b.txt"), "a b 1\nb c 2\na d 3\n");  // reversed ranks: -1
  testing::WriteFile(Path("sets/a.txt"), "a b 1\nzz yy 2\n");       // one pair found: no correlation
  testing::WriteFile(Path("sets/notes.csv"), "not, pairs\n");
  testing::RunResult r = RunQuery({"-vectors", Path("v.txt"), "-similarity", Path("sets")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, ZeroNote());
  EXPECT_EQ(r.out, "file\tpairs\tfound\tcoverage\tspearman\tpearson\tmalformed\n" + Path("sets/a.txt") +
                       "\t2\t1\t0.5000\tnan\tnan\t0\n" + Path("sets/b.txt") +
                       "\t3\t3\t1.0000\t-1.0000\t-0.9245\t0\n");
  r = RunQuery({"-vectors", Path("v.txt"), "-similarity", Path("sets"), "-json", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"vectors\":\"" + Path("v.txt") + "\",\"results\":[{\"file\":\"" + Path("sets/a.txt") +
                       "\",\"pairs\":2,\"found\":1,\"coverage\":0.5,\"spearman\":null,\"pearson\":null,"
                       "\"malformed\":0},{\"file\":\"" + Path("sets/b.txt") +
                       "\",\"pairs\":3,\"found\":3,\"coverage\":1,\"spearman\":-1,\"pearson\":-0.924473,"
                       "\"malformed\":0}]}\n");
  std::filesystem::create_directory(Path("empty"));
  r = RunQuery({"-vectors", Path("v.txt"), "-similarity", Path("empty")});
  EXPECT_EQ(r.status, 1);
  // Told before the vectors are loaded.
  EXPECT_EQ(r.err, "lumora-query: " + Path("empty") + ": no .txt files in the folder\n");
  r = RunQuery({"-vectors", Path("v.txt"), "-similarity", Path("none.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: cannot read the pairs file " + Path("none.txt") + ": No such file or directory\n");
}

// Sense mode: bank has a river sense (1,0) and a money sense (0,1), shore
// one sense (1,0), cash only a sense (0.6,0.8); tree has no sense and
// stands for its word row. Cosines of the pairs below:
//   words:  bank-shore 0.7809, bank-tree 0.9899, shore-tree 0.6847 (no cash)
//   max:    1, 0.8, 0.8, 0.6      avg: 0.5, 0.7, 0.7, 0.6
const std::vector<testing::Row> kSenseRows = {
    {"bank", {0.7f, 0.7f}},        {"shore", {0.9f, 0.1f}},       {"tree", {0.6f, 0.8f}},
    {"bank_wn:09213565n", {1, 0}}, {"bank_wn:08420278n", {0, 1}}, {"shore_wn:09433442n", {1, 0}},
    {"cash_wn:13384557n", {0.6f, 0.8f}},
};

TEST_F(EvaluationCliTest, SimilarityThroughSensesAddsTheRulesScores) {
  testing::WriteFile(Path("v.txt"), testing::TextVectors(kSenseRows));
  testing::WriteFile(Path("pairs.txt"), "bank shore 9\nbank cash 5\nbank tree 4\nshore tree 1\n");
  const std::string words = Path("pairs.txt") + "\t4\t3\t0.7500\t0.5000\t0.1691\t0";
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  // Spearman with max: ranks (4, 2.5, 2.5, 1) against (4, 3, 2, 1): 0.9487.
  const Case cases[] = {
      {{}, "file\tpairs\tfound\tcoverage\tspearman\tpearson\tmalformed\n" + words + "\n"},
      {{"-senses", "max"},
       "file\tpairs\tfound\tcoverage\tspearman\tpearson\tmalformed\tmax_found\tmax_spearman\tmax_pearson\n" +
           words + "\t4\t0.9487\t0.9885\n"},
      {{"-senses", "avg"},
       "file\tpairs\tfound\tcoverage\tspearman\tpearson\tmalformed\tavg_found\tavg_spearman\tavg_pearson\n" +
           words + "\t4\t-0.3162\t-0.5005\n"},
      {{"-senses", "max", "-json", "1"},
       "{\"vectors\":\"" + Path("v.txt") + "\",\"results\":[{\"file\":\"" + Path("pairs.txt") +
           "\",\"pairs\":4,\"found\":3,\"coverage\":0.75,\"spearman\":0.5,\"pearson\":0.169094,"
           "\"malformed\":0,\"max_found\":4,\"max_spearman\":0.948683,\"max_pearson\":0.988483}]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "words" : c.options[1]);
    // -senses before or after -similarity: with it, it is the rule.
    for (bool first : {false, true}) {
      std::vector<std::string> args = {"-vectors", Path("v.txt")};
      if (first) args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"-similarity", Path("pairs.txt")});
      if (!first) args.insert(args.end(), c.options.begin(), c.options.end());
      testing::RunResult r = RunQuery(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
    }
  }
  testing::RunResult r = RunQuery({"-vectors", Path("v.txt"), "-similarity", Path("pairs.txt"), "-senses", "bank"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: -senses with -similarity takes max or avg, not 'bank'\n");
  // Without -similarity it is still the action that lists a word's senses.
  r = RunQuery({"-vectors", Path("v.txt"), "-senses", "max"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: unknown word 'max'\n");
}

// man (1,0,0,0), woman (1,1,0,0), king (1,0,1,0), queen (1,1,1,0),
// prince (1,0,1,0.5), apple (0,0,0,1). Worked out by hand:
// man:king::woman:? is queen by both; man:woman::apple:? is queen by 3CosAdd
// and prince by 3CosMul; king:man::queen:? is woman by both.
const std::vector<testing::Row> kAnalogyRows = {
    {"man", {1, 0, 0, 0}},   {"woman", {1, 1, 0, 0}},     {"king", {1, 0, 1, 0}},
    {"queen", {1, 1, 1, 0}}, {"prince", {1, 0, 1, 0.5f}}, {"apple", {0, 0, 0, 1}},
};

TEST_F(EvaluationCliTest, AnalogiesPerSectionAndOverall) {
  testing::WriteFile(Path("v.txt"), testing::TextVectors(kAnalogyRows));
  testing::WriteFile(Path("q.txt"),
                     ": royal\n"
                     "man king woman queen\n"
                     "man woman apple queen\n"
                     "man king nope queen\n"
                     ": family\n"
                     "king man queen woman\n"
                     "man woman apple prince\n"
                     "a b c\n"
                     ": two words\n");
  struct Case {
    std::vector<std::string> options;
    std::string table;
  };
  const Case cases[] = {
      {{},
       "royal\t3\t2\t1.0000\t0.5000\n"
       "family\t2\t2\t0.5000\t1.0000\n"
       "all\t5\t4\t0.7500\t0.7500\n"},
      // Only man, woman, king and queen: questions naming apple are not covered.
      {{"-restrict", "4"},
       "royal\t3\t1\t1.0000\t1.0000\n"
       "family\t2\t1\t1.0000\t1.0000\n"
       "all\t5\t2\t1.0000\t1.0000\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-vectors", Path("v.txt"), "-analogies", Path("q.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "section\tquestions\tcovered\t3cosadd\t3cosmul\n" + c.table);
    EXPECT_EQ(r.err, "lumora-query: " + Path("q.txt") + ": 2 malformed lines (first: line 8)\n");
  }
}

// A synset that sits exactly where king - man + woman points, ahead of
// queen: an answer only when synsets are asked for.
TEST_F(EvaluationCliTest, AnalogiesTakeWordAnswersUnlessAKindIsGiven) {
  testing::WriteFile(Path("v.txt"), testing::TextVectors({{"man", {1, 0, 0, 0}},
                                                          {"woman", {1, 1, 0, 0}},
                                                          {"king", {1, 0, 1, 0}},
                                                          {"wn:10000000n", {1, 1, 1, 0}},
                                                          {"queen", {1, 1, 1, 0.2f}}}));
  testing::WriteFile(Path("q.txt"), "man king woman queen\n");
  struct Case {
    std::vector<std::string> options;
    std::string total;
  };
  const Case cases[] = {
      {{}, "1.0000\t1.0000"},
      {{"-kind", "words"}, "1.0000\t1.0000"},
      {{"-kind", "all"}, "0.0000\t0.0000"},
      {{"-kind", "synsets"}, "0.0000\t0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
    std::vector<std::string> args = {"-vectors", Path("v.txt"), "-analogies", Path("q.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testing::RunResult r = RunQuery(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "section\tquestions\tcovered\t3cosadd\t3cosmul\n-\t1\t1\t" + c.total + "\nall\t1\t1\t" +
                         c.total + "\n");
  }
}

}  // namespace
}  // namespace lumora::query
