// End-to-end runs of training: the real binary on corpora written here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lumora {

using testing_support::Cosine;
using testing_support::MakeTempDir;
using testing_support::ReadFile;
using testing_support::RunLumora;
using testing_support::WriteFile;

namespace {

// A folder for one test's files, removed afterwards.
struct ScratchDir {
  std::string path = MakeTempDir();
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

constexpr int kGroups = 4;
constexpr int kGroupWords = 10;

std::string GroupWord(int g, int i) { return "g" + std::to_string(g) + "w" + std::to_string(i); }
// A 12-byte synset id per group.
std::string GroupId(int g) { return "GROUPID0000" + std::to_string(g + 1); }

// Short lines of words of one group each; about a third of the tokens carry
// their group's id.
std::string PlantedCorpus(int lines, uint64_t seed) {
  std::string corpus;
  uint64_t r = seed;
  auto next = [&](int n) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((r >> 33) % n);
  };
  for (int line = 0; line < lines; line++) {
    int g = next(kGroups);
    int length = 4 + next(5);
    for (int t = 0; t < length; t++) {
      corpus += GroupWord(g, next(kGroupWords));
      if (next(3) == 0) corpus += "%&$" + GroupId(g);
      corpus += t + 1 < length ? " " : "\n";
    }
  }
  return corpus;
}

// The first `count` starting values of a run: one generator, seeded with 1,
// fills the word rows and then the synset rows, element by element.
std::vector<float> InitialValues(long long count, long long size) {
  std::vector<float> values;
  uint64_t state = 1;
  for (long long i = 0; i < count; i++) {
    state = state * 25214903917ull + 11;
    values.push_back(static_cast<float>((static_cast<float>(state & 0xFFFF) / 65536.0f - 0.5) / size));
  }
  return values;
}

struct VectorFile {
  long long rows = 0, dim = 0;
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> vectors;
};

// Reads a text vector file and checks its form: the header's counts, one
// row per entry, each value "%lf" and a blank, each row ending with a line
// break.
VectorFile ReadVectors(const std::string& path) {
  VectorFile file;
  std::string text = ReadFile(path);
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "empty vector file";
    return file;
  }
  if (sscanf(line.c_str(), "%lld %lld", &file.rows, &file.dim) != 2) ADD_FAILURE() << "bad header: " << line;
  static const std::regex value("-?[0-9]+\\.[0-9]{6}");
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, v;
    fields >> name;
    std::vector<double> values;
    while (fields >> v) {
      if (!std::regex_match(v, value)) ADD_FAILURE() << "bad value " << v << " in row " << name;
      values.push_back(std::stod(v));
    }
    if (static_cast<long long>(values.size()) != file.dim || line.empty() || line.back() != ' ')
      ADD_FAILURE() << "bad row: " << line;
    file.names.push_back(name);
    file.vectors[name] = values;
  }
  EXPECT_EQ(static_cast<long long>(file.names.size()), file.rows);
  EXPECT_EQ(text.back(), '\n');
  return file;
}

struct Learned {
  double word_margin = 0;        // mean within-group cosine - mean between-group cosine
  double synset_margin_min = 9;  // own group's words - best other group's words, worst row
  double synset_margin_mean = 0; // the same, mean over the rows
  double synset_moved = 9;       // smallest distance of a synset row from its starting value
  int synsets_seen = 0;
};

// How clearly the planted groups show in the vectors. A synset row (an id,
// or a sense key "word_id" in sense mode) is compared with the words of
// every group by mean cosine.
Learned Measure(const VectorFile& file, bool senses) {
  Learned result;
  auto word = [&](int g, int i) -> const std::vector<double>& { return file.vectors.at(GroupWord(g, i)); };
  double within = 0, between = 0;
  int n_within = 0, n_between = 0;
  for (int g = 0; g < kGroups; g++)
    for (int i = 0; i < kGroupWords; i++)
      for (int h = g; h < kGroups; h++)
        for (int k = 0; k < kGroupWords; k++) {
          if (h == g && k <= i) continue;
          double c = Cosine(word(g, i), word(h, k));
          if (h == g) within += c, n_within++;
          else between += c, n_between++;
        }
  result.word_margin = within / n_within - between / n_between;
  double total = 0;
  const std::vector<float> initial = InitialValues(file.rows * file.dim, file.dim);
  for (size_t row = 0; row < file.names.size(); row++) {
    const std::string& name = file.names[row];
    int g = -1;
    for (int k = 0; k < kGroups; k++) {
      const std::string id = GroupId(k);
      bool sense_key = name.size() > id.size() + 1 && name.compare(name.size() - id.size(), id.size(), id) == 0 &&
                       name[name.size() - id.size() - 1] == '_';
      if (senses ? sense_key : name == id) g = k;
    }
    if (g < 0) continue;
    result.synsets_seen++;
    double own = 0, best_other = -2;
    for (int h = 0; h < kGroups; h++) {
      double mean = 0;
      for (int k = 0; k < kGroupWords; k++) mean += Cosine(file.vectors.at(name), word(h, k)) / kGroupWords;
      if (h == g) own = mean;
      else best_other = std::max(best_other, mean);
    }
    result.synset_margin_min = std::min(result.synset_margin_min, own - best_other);
    double moved = 0;
    for (long long j = 0; j < file.dim; j++) {
      double d = file.vectors.at(name)[j] - initial[row * file.dim + j];
      moved += d * d;
    }
    result.synset_moved = std::min(result.synset_moved, std::sqrt(moved));
    total += own - best_other;
  }
  if (result.synsets_seen) result.synset_margin_mean = total / result.synsets_seen;
  return result;
}

bool HasOption(const std::vector<std::string>& options, const std::string& name, const std::string& value) {
  for (size_t i = 0; i + 1 < options.size(); i++)
    if (options[i] == name && options[i + 1] == value) return true;
  return false;
}

enum Checks { kWords = 1, kSynsets = 2 };

// Trains on the planted corpus and checks that the groups came out: words of
// one group clearly closer to each other than to other groups' words, and
// every synset or sense row closer to its own group's words than to any other
// group's. (A synset row left at its starting value would pass the second
// check when it is an input: the words then align with it. Hence the check
// that it moved.)
void ExpectLearned(const std::vector<std::string>& options, const std::string& threads, int checks) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  WriteFile(dir + "/corpus.txt", PlantedCorpus(2000, 17));
  std::vector<std::string> args = {"-train", "corpus.txt", "-output", "vectors.txt", "-size", "24", "-window", "4",
                                   "-min-count", "1", "-sample", "0", "-iter", "5", "-debug", "0", "-threads",
                                   threads};
  args.insert(args.end(), options.begin(), options.end());
  testing_support::RunResult run = RunLumora(args, dir);
  ASSERT_EQ(run.status, 0) << run.output;
  VectorFile file = ReadVectors(dir + "/vectors.txt");
  const bool senses = HasOption(options, "-senses", "1");
  // 40 words and "</s>"; 4 ids, or one sense per word.
  const int synsets = senses ? kGroups * kGroupWords : kGroups;
  ASSERT_EQ(file.rows, 41 + synsets);
  ASSERT_EQ(file.names.size(), file.vectors.size()) << "repeated row names";
  Learned learned = Measure(file, senses);
  SCOPED_TRACE(testing::Message() << "word margin " << learned.word_margin << ", synset margin min "
                                  << learned.synset_margin_min << " mean " << learned.synset_margin_mean
                                  << ", synset rows moved at least " << learned.synset_moved);
  EXPECT_EQ(learned.synsets_seen, synsets);
  // Every synset or sense row has left its starting value (about 0.06 long),
  // as an input or only as a row that the gradient of its words reaches.
  EXPECT_GT(learned.synset_moved, 0.25);
  if (checks & kWords) EXPECT_GT(learned.word_margin, 0.3);
  if (checks & kSynsets) {
    EXPECT_GT(learned.synset_margin_min, 0.0);
    EXPECT_GT(learned.synset_margin_mean, 0.2);
  }
}

struct LearnCase {
  const char* name;
  std::vector<std::string> options;
  int checks;
};

void PrintTo(const LearnCase& c, std::ostream* os) { *os << c.name; }

// Where the groups can show. Word vectors learn under every setting that
// makes them inputs. Synset and sense vectors learn when they are inputs: in
// CBOW averaged with the words (-synsets_input 1); in skip-gram, where an
// input's vectors are summed and a synset beside its word stays redundant,
// when they replace the words (-synsets_input 2). Under the default
// -synsets_input 0 they are never inputs and only gather the gradients of
// the words that carry them, noise included, with nothing pulling them back.
class TrainingLearns : public ::testing::TestWithParam<LearnCase> {};

TEST_P(TrainingLearns, PlantedGroups) { ExpectLearned(GetParam().options, "1", GetParam().checks); }

INSTANTIATE_TEST_SUITE_P(
    Configurations, TrainingLearns,
    ::testing::Values(
        LearnCase{"CbowNegative", {"-cbow", "1", "-negative", "5", "-synsets_input", "1"}, kWords | kSynsets},
        LearnCase{"CbowSoftmax", {"-cbow", "1", "-negative", "0", "-hs", "1", "-synsets_input", "1"}, kWords | kSynsets},
        LearnCase{"SensesCbowNegative", {"-senses", "1", "-cbow", "1", "-negative", "5", "-synsets_input", "1"},
                  kWords | kSynsets},
        LearnCase{"SensesCbowSoftmax",
                  {"-senses", "1", "-cbow", "1", "-negative", "0", "-hs", "1", "-synsets_input", "1"},
                  kWords | kSynsets},
        LearnCase{"SkipGramNegativeWords", {"-cbow", "0", "-negative", "5"}, kWords},
        LearnCase{"SkipGramSoftmaxWords", {"-cbow", "0", "-negative", "0", "-hs", "1"}, kWords},
        LearnCase{"SensesSkipGramNegativeWords", {"-senses", "1", "-cbow", "0", "-negative", "5"}, kWords},
        LearnCase{"SensesSkipGramSoftmaxWords", {"-senses", "1", "-cbow", "0", "-negative", "0", "-hs", "1"},
                  kWords},
        LearnCase{"SkipGramNegativeSynsets", {"-cbow", "0", "-negative", "5", "-synsets_input", "2"}, kSynsets},
        LearnCase{"SkipGramSoftmaxSynsets", {"-cbow", "0", "-negative", "0", "-hs", "1", "-synsets_input", "2"},
                  kWords | kSynsets},
        LearnCase{"SensesSkipGramNegativeSynsets",
                  {"-senses", "1", "-cbow", "0", "-negative", "5", "-synsets_input", "2"}, kSynsets},
        LearnCase{"SensesSkipGramSoftmaxSynsets",
                  {"-senses", "1", "-cbow", "0", "-negative", "0", "-hs", "1", "-synsets_input", "2"},
                  kWords | kSynsets}),
    [](const ::testing::TestParamInfo<LearnCase>& info) { return std::string(info.param.name); });

// A run in which no position yields a target (only synsets are targets, and
// no token carries one) writes the starting values of every row.
TEST(TrainingRun, NothingTrainedWritesTheStartingValues) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  std::string corpus = PlantedCorpus(200, 3);
  for (size_t at; (at = corpus.find("%&$")) != std::string::npos;) corpus.erase(at, 3 + GroupId(0).size());
  WriteFile(dir + "/corpus.txt", corpus);
  testing_support::RunResult run = RunLumora({"-train", "corpus.txt", "-output", "vectors.txt", "-min-count", "1",
                                              "-threads", "2", "-synsets_target", "2", "-debug", "0"},
                                             dir);
  ASSERT_EQ(run.status, 0) << run.output;
  VectorFile file = ReadVectors(dir + "/vectors.txt");
  ASSERT_EQ(file.dim, 100);
  EXPECT_EQ(file.rows, 41);
  ASSERT_EQ(file.names.size(), 41u);
  EXPECT_EQ(file.names[0], "</s>");
  EXPECT_NEAR(file.vectors["</s>"][0], 0.0040027, 1e-6);
  const std::vector<float> initial = InitialValues(file.rows * file.dim, file.dim);
  for (size_t r = 0; r < file.names.size(); r++)
    for (long long j = 0; j < file.dim; j++) {
      char expected[32];
      snprintf(expected, sizeof expected, "%lf", initial[r * file.dim + j]);
      ASSERT_NEAR(file.vectors[file.names[r]][j], std::stod(expected), 1e-9) << "row " << r << " value " << j;
    }
}

// A learning rate at which negative sampling diverges leaves NaN in the
// matrices: the run fails and writes nothing, an earlier result stays.
TEST(TrainingRun, DivergedTrainingWritesNothing) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  WriteFile(dir + "/corpus.txt", PlantedCorpus(400, 9));
  WriteFile(dir + "/vectors.txt", "earlier result\n");
  for (const char* alpha : {"2147483648", "5"}) {
    testing_support::RunResult run =
        RunLumora({"-train", "corpus.txt", "-output", "vectors.txt", "-min-count", "1", "-size", "16", "-threads",
                   "2", "-iter", "2", "-alpha", alpha, "-debug", "0"},
                  dir);
    EXPECT_EQ(run.status, 1);
    std::smatch m;
    std::regex message("ERROR: training diverged: ([0-9]+) of 45 vectors hold values that are not finite numbers; "
                       "nothing was written to vectors.txt \\(a smaller -alpha may help\\)\n$");
    ASSERT_TRUE(std::regex_search(run.output, m, message)) << run.output;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_EQ(ReadFile(dir + "/vectors.txt"), "earlier result\n");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

// One worker, the same corpus and settings: the same bytes, subsampling
// and negative draws included.
TEST(TrainingRun, OneWorkerRepeatsItself) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  WriteFile(dir + "/corpus.txt", PlantedCorpus(600, 5));
  std::vector<std::string> args = {"-train", "corpus.txt", "-size", "12", "-min-count", "1", "-threads", "1",
                                   "-cbow", "0", "-hs", "1", "-negative", "2", "-sample", "1e-2", "-iter", "2",
                                   "-synsets_input", "1", "-binary", "1", "-debug", "0", "-output"};
  std::vector<std::string> first = args, second = args;
  first.push_back("first.bin");
  second.push_back("second.bin");
  ASSERT_EQ(RunLumora(first, dir).status, 0);
  ASSERT_EQ(RunLumora(second, dir).status, 0);
  const std::string a = ReadFile(dir + "/first.bin"), b = ReadFile(dir + "/second.bin");
  EXPECT_GT(a.size(), 45u * 12 * 4);
  EXPECT_TRUE(a == b) << "two runs with one worker differ";
}

// Every progress step prints the line, overwriting the last one; the rates
// it shows fall and never below the floor. Below debug 2 there is none.
TEST(TrainingRun, ProgressLine) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  WriteFile(dir + "/corpus.txt", PlantedCorpus(6000, 9));  // about 36000 words
  std::vector<std::string> args = {"-train", "corpus.txt", "-output", "vectors.txt", "-size", "8", "-min-count",
                                   "1", "-threads", "1", "-negative", "0", "-hs", "1", "-iter", "2",
                                   "-alpha", "0.05", "-debug"};
  std::vector<std::string> loud = args, quiet = args;
  loud.push_back("2");
  quiet.push_back("1");
  testing_support::RunResult run = RunLumora(loud, dir);
  ASSERT_EQ(run.status, 0);
  const std::regex line_format(
      "\rAlpha: ([0-9]+\\.[0-9]{6})  Progress: ([0-9]+\\.[0-9]{2})%  Words/thread/sec: -?[0-9]+\\.[0-9]{2}k  ");
  std::vector<double> rates, progress;
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), line_format), end; it != end; ++it) {
    rates.push_back(std::stod((*it)[1]));
    progress.push_back(std::stod((*it)[2]));
  }
  ASSERT_GE(rates.size(), 5u) << run.output;
  EXPECT_EQ(rates[0], 0.05);
  for (size_t i = 1; i < rates.size(); i++) {
    EXPECT_LE(rates[i], rates[i - 1]);
    EXPECT_GE(rates[i], 0.05 * 0.0001 - 5e-7);
    EXPECT_GT(progress[i], progress[i - 1]);
  }
  EXPECT_LT(progress.back(), 100.0);

  run = RunLumora(quiet, dir);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("Alpha:"), std::string::npos) << run.output;
}

// A vocabulary read from a file has no synsets or senses: sense mode then
// trains the words alone and writes only their rows.
TEST(TrainingRun, SensesWithReadVocabularyWriteWordsOnly) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  WriteFile(dir + "/corpus.txt", PlantedCorpus(800, 11));
  ASSERT_EQ(RunLumora({"-train", "corpus.txt", "-save-vocab", "vocab.txt", "-min-count", "1", "-debug", "0"}, dir)
                .status,
            0);
  testing_support::RunResult run =
      RunLumora({"-train", "corpus.txt", "-read-vocab", "vocab.txt", "-output", "vectors.txt", "-senses", "1",
                 "-min-count", "1", "-size", "16", "-threads", "2", "-negative", "0", "-hs", "1", "-cbow", "1",
                 "-debug", "0"},
                dir);
  ASSERT_EQ(run.status, 0) << run.output;
  VectorFile file = ReadVectors(dir + "/vectors.txt");
  EXPECT_EQ(file.rows, 41);
  for (const std::string& name : file.names) EXPECT_EQ(name.find("GROUPID"), std::string::npos) << name;
  ASSERT_EQ(file.names.size(), 41u);
  EXPECT_GT(Measure(file, true).word_margin, 0.3);
}

// A window far wider than any sentence spans the sentence and no more: the
// run ends at once, with every row written, and still learns.
TEST(TrainingRun, HugeWindowSpansTheSentence) {
  ScratchDir scratch;
  const std::string& dir = scratch.path;
  WriteFile(dir + "/corpus.txt", PlantedCorpus(800, 5));
  testing_support::RunResult run =
      RunLumora({"-train", "corpus.txt", "-output", "vectors.txt", "-min-count", "1", "-size", "16", "-threads",
                 "1", "-window", "2000000000", "-negative", "0", "-hs", "1", "-cbow", "0", "-iter", "3", "-debug", "0"},
                dir);
  ASSERT_EQ(run.status, 0) << run.output;
  VectorFile file = ReadVectors(dir + "/vectors.txt");
  EXPECT_EQ(file.names.size(), static_cast<size_t>(file.rows));
  EXPECT_GT(Measure(file, true).word_margin, 0.3);
}

// Several workers on the same matrices at once (run under ThreadSanitizer
// too): a clean exit, a well-formed file and the groups still learned.
TEST(TrainingThreads, CbowNegativeSynsets) {
  ExpectLearned({"-cbow", "1", "-negative", "5", "-synsets_input", "1"}, "4", kWords | kSynsets);
}

TEST(TrainingThreads, SkipGramSoftmaxSenses) {
  ExpectLearned({"-senses", "1", "-cbow", "0", "-negative", "0", "-hs", "1", "-synsets_input", "2"}, "4",
                kWords | kSynsets);
}

TEST(TrainingThreads, SkipGramNegativeSensesDefaultInputs) {
  ExpectLearned({"-senses", "1", "-cbow", "0", "-negative", "3", "-hs", "1"}, "3", kWords);
}

}  // namespace

}  // namespace lumora
