#include "train/worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "train/model.h"
#include "train/training_test_support.h"
#include "vocab/tokens.h"

namespace lumora {

using namespace training_test;
using testing_support::MakeTempDir;

namespace {

const std::vector<std::string> kIds = {"AAAAAAAAAAAA", "BBBBBBBBBBBB", "CCCCCCCCCCCC", "DDDDDDDDDDDD"};
const std::string kUnknownId = "ZZZZZZZZZZZZ";
const std::vector<std::string> kWords = {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"};

// A code of one to three inner nodes for entry i of n entries; not a real
// tree, but every node is a valid row.
Entry Coded(const std::string& text, long long count, long long annotated, int i, int n) {
  Entry e{text, count, annotated};
  int inner = std::max(1, n - 1);
  for (int d = 0; d < 1 + i % 3; d++) {
    e.nodes.push_back((i * 7 + d * 3) % inner);
    e.bits.push_back((i >> d) & 1);
  }
  return e;
}

// Random lines of known words, unknown tokens and annotations (known and
// unknown ids), with an empty line and a line that starts with an annotated
// end-of-sentence token.
std::string MakeCorpus(uint64_t seed, int lines, bool cut_at_end) {
  std::string corpus;
  uint64_t r = seed;
  auto next = [&](int n) {
    r = Step(r);
    return static_cast<int>((r >> 33) % n);
  };
  for (int line = 0; line < lines; line++) {
    if (line == 3) {
      corpus += "\n";
      continue;
    }
    if (line == 7) corpus += "</s>%&$" + kIds[0] + " ";
    int length = 1 + next(10);
    for (int t = 0; t < length; t++) {
      if (next(10) == 0) {
        corpus += "unknown ";
        continue;
      }
      std::string token = kWords[next(8)];
      int annotations = next(3) == 0 ? 1 + next(2) : 0;
      for (int a = 0; a < annotations; a++) token += "%&$" + (next(6) == 0 ? kUnknownId : kIds[next(4)]);
      corpus += token + (next(4) == 0 ? "\t" : " ");
    }
    corpus += "\n";
  }
  if (cut_at_end) corpus += "w1 w2";  // no separator after w2: this sentence is not trained
  return corpus;
}

class WorkerTest : public ::testing::Test, public TrainingWorld {
 protected:
  std::string dir = MakeTempDir();
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Words w1..w8 (counts falling from 40, some with annotated occurrences);
  // four synset ids, or in sense mode the keys of every other word/id pair.
  Vocabularies WorkerVocabularies(bool sense_mode) {
    const long long counts[] = {40, 30, 20, 12, 8, 5, 3, 2};
    std::vector<Entry> words = {Coded("</s>", 30, 0, 0, 9)};
    for (int i = 0; i < 8; i++) words.push_back(Coded(kWords[i], counts[i], i % 3 == 1 ? 0 : 4, i + 1, 9));
    std::vector<Entry> synsets;
    if (sense_mode) {
      int n = 0;
      for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
          if ((i + j) % 2 == 0) n++;
      int k = 0;
      for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
          if ((i + j) % 2 == 0) synsets.push_back(Coded(kWords[i] + "_" + kIds[j], 10 - k % 7, 0, k, n)), k++;
    } else {
      for (int j = 0; j < 4; j++) synsets.push_back(Coded(kIds[j], 9 - j, 0, j, 4));
    }
    return BuildVocabularies(words, synsets);
  }

  // Sets up two passes over a corpus of 300 lines for the tests of parts of
  // the file, and returns the words the reference worker reads in them.
  long long WordsOfTwoPasses(const Vocabularies& v) {
    settings.negative = 2;
    settings.window = 2;
    settings.layer1_size = 4;
    settings.iter = 2;
    settings.sample = 0;
    settings.alpha = 0.05f;
    BuildMatrices(31, 0.5f);
    std::string corpus = MakeCorpus(7, 300, true);
    words.total = 1'000'000;
    UseCorpus(dir, corpus);
    settings.num_threads = 1;
    ScalarModel model = MakeModel(v, false, 0);
    Worker(model, corpus, 0);
    return model.word_count;
  }
};

struct FrameCase {
  const char* name;
  int cbow, hs, negative, input_usage, target_usage, update, senses;
  float sample;
  long long iter, window, size;
  long long budget;  // train_words when not 0 (the budget of a pass)
  bool cut_at_end;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameMatchesModel : public WorkerTest, public ::testing::WithParamInterface<FrameCase> {};

// A whole worker over a small corpus against the scalar model: every
// matrix value, the shared word count and the final learning rate.
TEST_P(FrameMatchesModel, OneWorker) {
  const FrameCase& c = GetParam();
  Vocabularies v = WorkerVocabularies(c.senses);
  settings.cbow = c.cbow;
  settings.hs = c.hs;
  settings.negative = c.negative;
  settings.synset_input_usage = c.input_usage;
  settings.synset_target_usage = c.target_usage;
  settings.update = c.update;
  settings.senses = c.senses;
  settings.sample = c.sample;
  settings.iter = c.iter;
  settings.window = static_cast<int>(c.window);
  settings.layer1_size = c.size;
  settings.num_threads = 1;
  settings.alpha = 0.05f;
  if (c.budget) words.total = c.budget;
  BuildMatrices(21, 0.5f);
  const std::string corpus = MakeCorpus(77, 60, c.cut_at_end);
  UseCorpus(dir, corpus);

  ScalarModel model = MakeModel(v, c.senses, 0);
  const Matrices before = model.mats;
  Worker(model, corpus, 0);
  RunTrainerWorker(0, c.senses ? FindSenses : FindSynsets);
  ExpectMatrices(model.mats, 1e-5);
  if (settings.hs || settings.negative > 0) EXPECT_FALSE(ChangedRows(before, model.mats, kSyn0conc).empty());
  EXPECT_EQ(progress->Words(), model.word_count);
  EXPECT_EQ(progress->Alpha(), model.alpha_now);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameMatchesModel,
    ::testing::Values(
        // name, cbow hs neg sia sta upd senses sample iter window size budget cut
        FrameCase{"CbowNs", 1, 0, 3, 0, 1, 1, 0, 0, 1, 3, 4, 0, false},
        FrameCase{"CbowHsSubsampled", 1, 1, 0, 1, 1, 1, 0, 0.1f, 2, 2, 4, 0, true},
        FrameCase{"SkipGramNsSynsetsOnly", 0, 0, 2, 1, 2, 0, 0, 0, 1, 2, 4, 0, false},
        FrameCase{"SkipGramHsWordsOnly", 0, 1, 0, 0, 0, 1, 0, 0.05f, 1, 3, 4, 0, true},
        FrameCase{"CbowBothOnlySynsetInputs", 1, 1, 2, 2, 1, 0, 0, 0, 2, 2, 6, 0, false},
        FrameCase{"SkipGramBothSize5", 0, 1, 1, 1, 1, 1, 0, 0, 1, 2, 5, 0, false},
        FrameCase{"SensesCbowNs", 1, 0, 3, 1, 1, 1, 1, 0, 2, 3, 4, 0, true},
        FrameCase{"SensesSkipGramHs", 0, 1, 0, 2, 1, 0, 1, 0.1f, 1, 2, 4, 0, false},
        FrameCase{"SensesSynsetsOnly", 1, 1, 1, 1, 2, 1, 1, 0, 1, 2, 4, 0, false},
        FrameCase{"NeitherOutput", 1, 0, 0, 1, 1, 1, 0, 0.1f, 1, 3, 4, 0, false},
        FrameCase{"PassesEndAtTheBudget", 1, 0, 2, 1, 1, 1, 0, 0, 3, 2, 4, 57, false},
        FrameCase{"SensesBudgetSubsampled", 0, 0, 2, 1, 1, 1, 1, 0.1f, 2, 2, 4, 90, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// With more than one worker the corpus is handed out in chunks of whole
// lines. A worker that finds no other takes every chunk in turn: it trains
// the lines that one worker trains, in the same order (a sentence never
// spans a chunk's end, whatever byte the end falls on), with no budget per
// pass, and seeds its generator with its index.
TEST_F(WorkerTest, ChunkedWorkerAloneTrainsEveryLineOncePerPass) {
  Vocabularies v = WorkerVocabularies(false);
  std::string corpus = MakeCorpus(5, 120, true);
  for (long long chunk : {37LL, 1LL, 1LL << 20}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << chunk << " bytes");
    settings.hs = 1;
    settings.negative = 2;
    settings.synset_input_usage = 1;
    settings.window = 2;
    settings.layer1_size = 4;
    settings.iter = 2;
    settings.sample = 0;
    settings.num_threads = 4;
    settings.alpha = 0.05f;
    BuildMatrices(23, 0.5f);
    words.total = 1'000'000;  // no pass budget: the whole corpus
    UseCorpus(dir, corpus);
    ScalarModel model = MakeModel(v, false, 3);
    Worker(model, corpus, 0);
    RunChunkedWorkers(4, chunk, true, FindSynsets);
    ExpectMatrices(model.mats, 1e-5);
    EXPECT_EQ(progress->Words(), model.word_count);
  }
}

// Workers at once share the chunks: every word is read once per pass.
TEST_F(WorkerTest, ChunkedWorkerThreadsReadEveryWordOncePerPass) {
  Vocabularies v = WorkerVocabularies(true);
  settings.negative = 2;
  settings.synset_input_usage = 1;
  settings.senses = 1;
  settings.window = 2;
  settings.layer1_size = 4;
  settings.iter = 3;
  settings.sample = 0.1f;
  settings.alpha = 0.05f;
  BuildMatrices(29, 0.5f);
  std::string corpus = MakeCorpus(9, 400, false);
  words.total = 1'000'000;
  UseCorpus(dir, corpus);
  settings.num_threads = 1;
  ScalarModel model = MakeModel(v, true, 0);
  Worker(model, corpus, 0);  // the words of iter passes
  RunChunkedWorkers(3, 53, false, FindSenses);
  EXPECT_EQ(progress->Words(), model.word_count);
}

// Processes that share a run each hand out the lines that start in their
// part of the file: split anywhere, even inside a line, the parts together
// read every word once per pass.
TEST_F(WorkerTest, ChunkedPartsOfTheFileReadEveryWordOnce) {
  Vocabularies v = WorkerVocabularies(false);
  const long long words_per_run = WordsOfTwoPasses(v);
  for (long long split : {file_size / 3, file_size / 2 + 1, 1LL, file_size - 1}) {
    SCOPED_TRACE(testing::Message() << "split at byte " << split);
    RunChunkedWorkers(3, 41, false, FindSynsets, 0, split);
    long long words_read = progress->Words();
    RunChunkedWorkers(2, 41, false, FindSynsets, split, file_size);
    EXPECT_EQ(words_read + progress->Words(), words_per_run);
  }
}

// Processes that take the file's chunks in turn read every word once per
// pass between them, with one worker each or several.
TEST_F(WorkerTest, ChunksTakenInTurnReadEveryWordOnce) {
  Vocabularies v = WorkerVocabularies(false);
  const long long words_per_run = WordsOfTwoPasses(v);
  for (long long every : {2LL, 3LL, 40LL}) {
    for (int workers : {1, 2}) {
      SCOPED_TRACE(testing::Message() << every << " processes of " << workers << " workers");
      long long words_read = 0;
      for (long long part = 0; part < every; part++) {
        RunChunkedWorkers(workers, 41, false, FindSynsets, 0, -1, every, part);
        words_read += progress->Words();
      }
      EXPECT_EQ(words_read, words_per_run);
    }
  }
}

// A line of 2500 known words is trained as sentences of 2000 and 500. With
// window 1, input usage 2 and words whose occurrences here are never
// annotated, only 'y' (position 1999) and 'z' (position 2000) are inputs;
// their own softmax nodes are used by no other word. Since the sentence ends
// between them, neither is ever a target with an input, and their nodes stay,
// while the node of x, the target beside them, moves.
TEST_F(WorkerTest, LongLineIsCutIntoSentencesOf2000) {
  Vocabularies v = BuildVocabularies(
      {{"</s>", 1, 0, {0}, {0}}, {"x", 2498, 1, {0}, {0}}, {"y", 1, 0, {1}, {0}}, {"z", 1, 0, {2}, {1}}}, {});
  settings.hs = 1;
  settings.negative = 0;
  settings.synset_input_usage = 2;
  settings.window = 1;
  settings.layer1_size = 4;
  settings.iter = 1;
  settings.sample = 0;
  settings.num_threads = 1;
  BuildMatrices(29, 0.5f);
  std::string line;
  for (int i = 0; i < 2500; i++) line += i == 1999 ? "y " : i == 2000 ? "z " : "x ";
  UseCorpus(dir, line + "\n");
  const Matrices before = Snapshot();
  RunTrainerWorker(0, FindSynsets);
  const Matrices after = Snapshot();
  EXPECT_EQ(ChangedRows(before, after, kSyn1), (std::vector<long long>{0}));
  // Every context word moves (update 1); only the targets next to y or z
  // had an input.
  EXPECT_EQ(ChangedRows(before, after, kSyn0), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(progress->Words(), 2000 + 500 + 1);
}

// Unknown tokens are not counted; "</s>" is, and a cut last token is not
// read. The pass count multiplies it.
TEST_F(WorkerTest, CountsKnownWordsAndLineEnds) {
  BuildVocabularies({{"</s>", 1, 0, {0}, {0}}, {"a", 1, 0, {0}, {0}}, {"b", 1, 0, {0}, {1}}}, {});
  settings.negative = 0;
  settings.layer1_size = 4;
  settings.iter = 3;
  settings.sample = 0;
  settings.num_threads = 1;
  words.total = 1000;
  BuildMatrices(31, 0.5f);
  UseCorpus(dir, "a q b qq\n\nqqq\na a%&$AAAAAAAAAAAA b\nb a");
  RunTrainerWorker(0, FindSynsets);
    // Per pass: a b </s>, </s>, </s>, a a b </s>, and the b of the cut line.
  EXPECT_EQ(progress->Words(), 3 * ((2 + 1) + 1 + 1 + (3 + 1) + 1));
}

// With sample 0 no generator step goes to subsampling: a worker whose only
// draws would otherwise be shifted trains exactly as if every word were
// kept without a draw. The scalar model takes no step either; one run with
// a sample so large that every word is kept is the counter-check that the
// draws do matter here.
TEST_F(WorkerTest, NoSubsamplingDrawWithSampleZero) {
  for (float s : {0.0f, 1000.0f}) {
    SCOPED_TRACE(testing::Message() << "sample " << s);
    Vocabularies v = WorkerVocabularies(false);
    settings.negative = 3;
    settings.window = 3;
    settings.layer1_size = 4;
    settings.iter = 1;
    settings.num_threads = 1;
    settings.alpha = 0.05f;
    BuildMatrices(37, 0.5f);
    const std::string corpus = MakeCorpus(9, 30, false);
    UseCorpus(dir, corpus);
    settings.sample = 0;
    ScalarModel model = MakeModel(v, false, 0);
    Worker(model, corpus, 0);
    settings.sample = s;
    RunTrainerWorker(0, FindSynsets);
    Matrices got = Snapshot();
    bool same = true;
    for (int m = 0; m < kMatrices; m++)
      for (size_t i = 0; i < got.m[m].size(); i++) same = same && Close(got.m[m][i], model.mats.m[m][i], 1e-5);
    EXPECT_EQ(same, s == 0.0f);
  }
}

// Progress steps: the line's shape, a learning rate that falls with the
// shared count and stops at starting_alpha * 0.0001. train_words is set
// below the corpus so that the count overtakes the plan. A line of 2000
// words fills one sentence, and its "</s>" then ends an empty one; each pass
// reads 2001 words per line until more than 10500 were read.
TEST_F(WorkerTest, ProgressLineAndLearningRateFloor) {
  BuildVocabularies({{"</s>", 1, 0, {0}, {0}}, {"a", 1, 0, {0}, {0}}, {"b", 1, 0, {0}, {1}}}, {});
  settings.hs = 0;
  settings.negative = 0;
  settings.layer1_size = 4;
  settings.iter = 2;
  settings.sample = 0;
  settings.num_threads = 1;
  settings.debug_mode = 2;
  settings.alpha = 0.025f;
  BuildMatrices(41, 0.5f);
  std::string line;
  for (int i = 0; i < 2000; i++) line += i % 3 ? "a " : "b ";
  std::string corpus;
  for (int i = 0; i < 8; i++) corpus += line + "\n";
  UseCorpus(dir, corpus);
  words.total = 10500;
  testing::internal::CaptureStdout();
  RunTrainerWorker(0, FindSynsets);
  const std::string out = testing::internal::GetCapturedStdout();
  // Six lines but the last "</s>", twice.
  EXPECT_EQ(progress->Words(), 2 * (6 * 2001 - 1));
  EXPECT_EQ(progress->Alpha(), static_cast<float>(0.025f * 0.0001));

  const std::regex line_format(
      "\rAlpha: ([0-9]+\\.[0-9]{6})  Progress: [0-9]+\\.[0-9]{2}%  Words/thread/sec: -?[0-9]+\\.[0-9]{2}k  ");
  std::vector<double> shown;
  for (std::sregex_iterator it(out.begin(), out.end(), line_format), end; it != end; ++it)
    shown.push_back(std::stod((*it)[1]));
  EXPECT_EQ(std::regex_replace(out, line_format, ""), "") << "stray output: " << out;
  // One progress step per pass (at 10004 words); each shows the rate in
  // force before it: the starting rate, then 0.025 * (1 - 10004 / 21001).
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NEAR(shown[0], 0.025, 1e-6);
  EXPECT_NEAR(shown[1], 0.025 * (1 - 10004.0 / 21001), 1e-6);
}

// Below debug 2 nothing is printed, and the rate still falls, at the first
// position after more than 10000 words (not at exactly 10000): lines of 999
// words and their "</s>" reach 10000 after ten lines, 11000 after eleven.
TEST_F(WorkerTest, QuietWorkerStillLowersTheRate) {
  BuildVocabularies({{"</s>", 1, 0, {0}, {0}}, {"a", 1, 0, {0}, {0}}}, {});
  settings.negative = 0;
  settings.layer1_size = 4;
  settings.iter = 1;
  settings.sample = 0;
  settings.num_threads = 1;
  settings.debug_mode = 1;
  settings.alpha = 0.025f;
  BuildMatrices(43, 0.5f);
  std::string corpus;
  for (int i = 0; i < 12 * 999; i++) corpus += i % 999 == 998 ? "a\n" : "a ";
  UseCorpus(dir, corpus);
  words.total = 12000;
  testing::internal::CaptureStdout();
  RunTrainerWorker(0, FindSynsets);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(progress->Words(), 12000);
  EXPECT_EQ(progress->Alpha(), 0.025f * (1 - 11000 / static_cast<float>(12001)));
}

// The lookups behind the inputs and targets of both modes.
TEST_F(WorkerTest, AnnotationLookups) {
  const std::string A = kIds[0], B = kIds[1];
  BuildVocabularies({{"</s>", 1}}, {{A}, {B}});
  int found[8];
  std::string token = "bank%&$" + A + "%&$" + kUnknownId + "%&$" + B + "%&$" + A;
  ASSERT_EQ(FindSynsets(synsets, token.c_str(), found), 3);
  EXPECT_EQ(std::vector<int>(found, found + 3), (std::vector<int>{0, 1, 0}));
  std::string cut = "bank%&$" + B + "%&$AAA";  // the cut id is 'AAA', unknown
  ASSERT_EQ(FindSynsets(synsets, cut.c_str(), found), 1);
  EXPECT_EQ(found[0], 1);

  // Sense keys are formed with the token's own word part.
  BuildVocabularies({{"</s>", 1}}, {{"bank_" + A}, {"shore_" + A}, {"bank_" + B}});
  std::string shore = "shore%&$" + A + "%&$" + B;
  ASSERT_EQ(FindSenses(synsets, shore.c_str(), found), 1);
  EXPECT_EQ(found[0], 1);
  std::string bank = "bank%&$" + B + "%&$" + A + "%&$" + kUnknownId;
  ASSERT_EQ(FindSenses(synsets, bank.c_str(), found), 2);
  EXPECT_EQ(std::vector<int>(found, found + 2), (std::vector<int>{2, 0}));
}

}  // namespace

}  // namespace lumora
