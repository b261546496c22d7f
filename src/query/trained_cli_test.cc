// From a corpus to answers: the real lumora binary trains on a small corpus
// in which "bank" is annotated with its river sense in one kind of sentence
// and its money sense in another, then lumora-query looks at the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "query/query_test_support.h"

namespace lumora::query {
namespace {

using testing::RunQuery;
using testing::TsvRows;

constexpr const char* kRiverSense = "wn:09213565n";
constexpr const char* kMoneySense = "wn:08420278n";

const std::vector<std::string> kRiverWords = {"river", "water", "shore", "slope", "fish",
                                               "boat", "mud", "stream", "flood", "reeds"};
const std::vector<std::string> kMoneyWords = {"money", "deposit", "loan", "cash", "account",
                                               "credit", "interest", "teller", "savings", "cheque"};

// Lines alternate between the two topics, nine topic words and one
// annotated "bank" each, from a fixed generator.
std::string MakeCorpus() {
  uint64_t state = 12345;
  auto next = [&state](size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((state >> 33) % n);
  };
  std::string corpus;
  for (int line = 0; line < 3000; line++) {
    const bool river = line % 2 == 0;
    const std::vector<std::string>& words = river ? kRiverWords : kMoneyWords;
    size_t bank_at = next(10);
    for (size_t i = 0; i < 10; i++) {
      if (i > 0) corpus += ' ';
      corpus += i == bank_at ? std::string("bank%&$") + (river ? kRiverSense : kMoneySense) : words[next(words.size())];
    }
    corpus += '\n';
  }
  return corpus;
}

// How many of the answers' names are in `topic`.
int InTopic(const std::vector<std::string>& names, const std::vector<std::string>& topic) {
  int n = 0;
  for (const std::string& name : names) n += std::count(topic.begin(), topic.end(), name) > 0;
  return n;
}

std::vector<std::string> Column(const std::string& out, size_t column) {
  std::vector<std::string> names;
  for (const auto& fields : TsvRows(out)) names.push_back(fields.at(column));
  return names;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(by, start)) != std::string::npos; start = at + 1) parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

class TrainedCliTest : public testing::TempDirTest {
 protected:
  void Train(const std::vector<std::string>& extra, const std::string& output) {
    std::vector<std::string> args = {"-train", Path("corpus.txt"), "-output", Path(output), "-size", "20",
                                     "-min-count", "1", "-iter", "5", "-window", "3", "-threads", "1",
                                     "-debug", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    testing::RunResult r = testing::RunBinary(LUMORA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
};

TEST_F(TrainedCliTest, TrainThenQueryAWordItsSynsetsAndASense) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  testing::WriteFile(Path("corpus.txt"), MakeCorpus());
  Train({}, "synsets.txt");
  Train({"-senses", "1", "-binary", "1"}, "senses.bin");

  // The word: its synsets are what is the same, so they are left out.
  testing::RunResult r = RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", "bank", "-k", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = Column(r.out, 1);
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(std::count(names.begin(), names.end(), kRiverSense), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), kMoneySense), 0);

  // Its synsets, labelled from WordNet, each near the words of its own sentences.
  r = RunQuery({"-vectors", Path("synsets.txt"), "-senses", "bank"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = TsvRows(r.out);
  ASSERT_EQ(rows.size(), 2u);
  // Listed by cosine to the word, which the training decides; each with
  // WordNet's sense number of bank.
  if (rows[0][1] != kRiverSense) std::swap(rows[0], rows[1]);
  EXPECT_EQ(rows[0][1], kRiverSense);
  EXPECT_EQ(rows[0].at(7), "1");
  EXPECT_EQ(rows[1].at(7), "2");
  EXPECT_EQ(rows[0][4], "bank");
  EXPECT_EQ(rows[1][1], kMoneySense);
  EXPECT_EQ(rows[1][4], "depository_financial_institution,bank,banking_concern,banking_company");
  EXPECT_EQ(InTopic(Split(rows[0][6], ','), kRiverWords), 5);
  EXPECT_EQ(InTopic(Split(rows[1][6], ','), kMoneyWords), 5);

  r = RunQuery({"-vectors", Path("synsets.txt"), "-neighbours", kMoneySense, "-kind", "words", "-k", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(InTopic(Column(r.out, 1), kMoneyWords), 5) << r.out;

  // A sense, from the binary file of a sense-mode run.
  std::string river_sense = std::string("bank_") + kRiverSense;
  r = RunQuery({"-vectors", Path("senses.bin"), "-neighbours", river_sense, "-kind", "words", "-k", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(InTopic(Column(r.out, 1), kRiverWords), 5) << r.out;
  r = RunQuery({"-vectors", Path("senses.bin"), "-senses", "bank"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> senses;
  for (const std::string& name : Column(r.out, 1)) senses.insert(name);
  EXPECT_EQ(senses, (std::set<std::string>{river_sense, std::string("bank_") + kMoneySense}));
}

// The picture: valid for a real SVG renderer, with a circle for every point.
TEST_F(TrainedCliTest, PlotRendersWithEveryPoint) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  ASSERT_EQ(system("command -v rsvg-convert >/dev/null"), 0) << "rsvg-convert missing: scripts/setup installs librsvg2-bin";
  testing::WriteFile(Path("corpus.txt"), MakeCorpus());
  Train({}, "synsets.txt");
  testing::RunResult r = RunQuery({"-vectors", Path("synsets.txt"), "-plot", "bank", "-svg", Path("bank.svg")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The word, its 2 synsets, 5 nearest words of each (some shared).
  std::string svg = testing::ReadFile(Path("bank.svg"));
  size_t points = 0;
  for (size_t at = svg.find("class=\"point\""); at != std::string::npos; at = svg.find("class=\"point\"", at + 1)) points++;
  EXPECT_GE(points, 8u);
  EXPECT_LE(points, 18u);
  EXPECT_EQ(r.out, Path("bank.svg") + ": " + std::to_string(points) + " points (2 senses or synsets)\n");
  EXPECT_NE(svg.find(">bank (wn:09213565n): sloping land (especially the...</text>"), std::string::npos);

  std::string command = "rsvg-convert -o " + Path("bank.png") + " " + Path("bank.svg") + " 2>" + Path("rsvg.err");
  ASSERT_EQ(system(command.c_str()), 0) << testing::ReadFile(Path("rsvg.err"));
  EXPECT_EQ(testing::ReadFile(Path("rsvg.err")), "");
  // A PNG of the size the SVG gives (width and height stand in its header).
  std::string png = testing::ReadFile(Path("bank.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 960u);
  EXPECT_EQ(be32(20), 680u);

  r = RunQuery({"-vectors", Path("synsets.txt"), "-plot", "nosuchword", "-svg", Path("x.svg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora-query: unknown word 'nosuchword'\n");
  EXPECT_FALSE(std::filesystem::exists(Path("x.svg")));
}

}  // namespace
}  // namespace lumora::query
