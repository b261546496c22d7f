#include "train/batched_updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "testing/test_support.h"
#include "train/model.h"
#include "train/training_test_support.h"

namespace lumora {

using namespace training_test;

namespace {

const std::string kA = "AAAAAAAAAAAA", kB = "BBBBBBBBBBBB", kC = "CCCCCCCCCCCC";

// ---------------------------------------------------------------------------
// A plain scalar model of the batched rule, on the world's scalar model: one
// set of draws per skip-gram target, per block of CBOW targets; every score
// of a block against the rows as they were when it began; each output row
// changed once by the sum of the block's changes.

struct Reference {
  TrainingWorld& world;
  ScalarModel& model;
  const Sentence& s;

  const Settings& settings() const { return world.settings; }

  // The negative draw of a side at table slot `slot`: the planted entry, or
  // (stepping the generator) the remainder rule; -1 when spent.
  long long DrawAt(bool synset_side, uint64_t slot) {
    const std::map<uint64_t, int>& planted = synset_side ? world.planted_synsets : world.planted_words;
    auto it = planted.find(slot);
    long long sample = it == planted.end() ? 0 : it->second;
    if (sample != 0) return sample;
    const long long size = synset_side ? world.synsets.size : world.words.size;
    if (size - 1 == 0) return -1;
    return static_cast<long long>(model.rng % static_cast<uint64_t>(size - 1) + 1);
  }

  // `count` draws at slots spread evenly round the table from one step's
  // slot; a slot without a planted entry steps the generator for its own.
  std::vector<long long> DrawSpread(bool synset_side, int count) {
    std::vector<long long> draws;
    if (count == 0) return draws;
    model.rng = Step(model.rng);
    const uint64_t base = DrawSlot(model.rng), gap = static_cast<uint64_t>(kTableSize) / static_cast<uint64_t>(count);
    for (int d = 0; d < count; d++) {
      const uint64_t slot = (base + static_cast<uint64_t>(d) * gap) % static_cast<uint64_t>(kTableSize);
      const std::map<uint64_t, int>& planted = synset_side ? world.planted_synsets : world.planted_words;
      if (!planted.count(slot) || planted.at(slot) == 0) model.rng = Step(model.rng);
      draws.push_back(DrawAt(synset_side, slot));
    }
    return draws;
  }

  float Gradient(float f, float label) const {
    auto slot = [](float v) { return static_cast<int>((v + 6) * 83); };
    if (f > 6) return (label - 1) * model.alpha_now;
    if (f < -6) return label * model.alpha_now;
    return (label - model.sigmoid[slot(f)]) * model.alpha_now;
  }

  // A cell of a block: an output entry, its label and the weight of its
  // gradient (a negative drawn twice is two cells).
  struct Cell {
    long long entry;
    float label, weight;
  };

  // One block: inputs xs[i] with divisors ns[i], each trained against the
  // cells of cells[i]; returns each input's change (already divided) and
  // writes the output rows.
  std::vector<std::vector<float>> Block(bool synset_side, const std::vector<std::vector<float>>& xs,
                                        const std::vector<int>& ns, const std::vector<std::vector<Cell>>& cells) {
    const long long dim = model.mats.dim;
    const int matrix = synset_side ? kSyn1negconc : kSyn1neg;
    std::map<long long, std::vector<float>> before, delta;
    for (const auto& list : cells)
      for (const Cell& c : list) {
        const float* row = model.mats.Row(matrix, c.entry);
        before[c.entry].assign(row, row + dim);
        delta[c.entry].assign(dim, 0.0f);
      }
    std::vector<std::vector<float>> changes;
    for (size_t i = 0; i < xs.size(); i++) {
      std::vector<float> grad(dim, 0.0f);
      for (const Cell& c : cells[i]) {
        const std::vector<float>& o = before[c.entry];
        float g = c.weight * Gradient(Dot(xs[i].data(), o.data(), dim), c.label);
        for (long long j = 0; j < dim; j++) grad[j] += g * o[j];
        for (long long j = 0; j < dim; j++) delta[c.entry][j] += g * xs[i][j] / static_cast<float>(ns[i]);
      }
      for (long long j = 0; j < dim; j++) grad[j] /= static_cast<float>(ns[i]);
      changes.push_back(grad);
    }
    for (auto& [entry, d] : delta)
      for (long long j = 0; j < dim; j++) model.mats.Row(matrix, entry)[j] = before[entry][j] + d[j];
    return changes;
  }

  std::vector<float> PositionSum(long long p) {
    std::vector<float> x(model.mats.dim, 0.0f);
    for (const Input& in : world.Inputs(model, s, p))
      for (long long j = 0; j < model.mats.dim; j++) x[j] += model.mats.Row(in.matrix, in.row)[j];
    return x;
  }

  void SkipGramTarget(bool synset_side, long long target, long long center, long long shrink, int n) {
    const std::vector<long long> contexts = world.ContextPositions(s, center, shrink);
    if (contexts.empty()) return;
    // SkipGramSharedDraws(negative) spread draws, each counting negative /
    // draws, shared by every position of the window.
    const int count = SkipGramSharedDraws(settings().negative);
    const float weight = static_cast<float>(settings().negative) / static_cast<float>(count);
    std::vector<Cell> cells = {{target, 1.0f, 1.0f}};
    for (long long sample : DrawSpread(synset_side, count))
      if (sample >= 0 && sample != target) cells.push_back({sample, 0.0f, weight});
    for (size_t first = 0; first < contexts.size(); first += kBatchInputs) {
      std::vector<long long> block(contexts.begin() + static_cast<long>(first),
                                   contexts.begin() + static_cast<long>(std::min(contexts.size(), first + kBatchInputs)));
      std::vector<std::vector<float>> xs;
      for (long long p : block) xs.push_back(PositionSum(p));
      auto changes = Block(synset_side, xs, std::vector<int>(block.size(), n),
                           std::vector<std::vector<Cell>>(block.size(), cells));
      for (size_t i = 0; i < block.size(); i++) world.ApplyInputUpdate(model, s, block[i], changes[i]);
    }
  }

  struct Pending {
    long long target, center, shrink;
    int n;
  };
  std::vector<Pending> pending[2];

  void FlushCbow(int side) {
    std::vector<Pending> block;
    block.swap(pending[side]);
    if (block.empty()) return;
    // CbowSharedDraws(negative) spread draws, each counting negative /
    // draws, so that a target's negatives weigh as much as the default's;
    // taken for every block, even one whose targets all lack inputs.
    const int count = CbowSharedDraws(settings().negative);
    const float weight = static_cast<float>(settings().negative) / static_cast<float>(count);
    const std::vector<long long> draws = DrawSpread(side == 1, count);
    std::vector<std::vector<float>> xs;
    std::vector<int> ns;
    std::vector<Pending> live;
    for (const Pending& t : block) {
      std::vector<float> h(model.mats.dim, 0.0f);
      int count = 0;
      for (long long p : world.ContextPositions(s, t.center, t.shrink))
        for (const Input& in : world.Inputs(model, s, p)) {
          for (long long j = 0; j < model.mats.dim; j++) h[j] += model.mats.Row(in.matrix, in.row)[j];
          count++;
        }
      if (count == 0) continue;
      for (float& v : h) v /= static_cast<float>(count);
      xs.push_back(h);
      ns.push_back(t.n);
      live.push_back(t);
    }
    if (live.empty()) return;
    std::vector<std::vector<Cell>> cells;
    for (const Pending& t : live) {
      cells.push_back({{t.target, 1.0f, 1.0f}});
      for (long long sample : draws)
        if (sample >= 0 && sample != t.target) cells.back().push_back({sample, 0.0f, weight});
    }
    auto changes = Block(side == 1, xs, ns, cells);
    for (size_t i = 0; i < live.size(); i++)
      for (long long p : world.ContextPositions(s, live[i].center, live[i].shrink))
        world.ApplyInputUpdate(model, s, p, changes[i]);
  }

  void Target(int side, long long target, long long center, long long shrink, int n) {
    if (!settings().cbow) return SkipGramTarget(side == 1, target, center, shrink, n);
    pending[side].push_back({target, center, shrink, n});
    if (pending[side].size() == static_cast<size_t>(kCbowBlockTargets)) FlushCbow(side);
  }

  // Every position of the sentence, then the end of the sentence.
  void TrainSentence() {
    for (long long center = 0; center < static_cast<long long>(s.words.size()); center++) {
      const std::string& token = s.tokens[center];
      int n = world.TargetCount(token);
      if (n == 0) continue;
      model.rng = Step(model.rng);
      long long shrink = static_cast<long long>(model.rng % static_cast<uint64_t>(settings().window));
      if (settings().synset_target_usage <= 1) Target(0, s.words[center], center, shrink, n);
      for (long long target : world.SynsetTargets(model, token)) {
        model.rng = Step(model.rng);
        shrink = static_cast<long long>(model.rng % static_cast<uint64_t>(settings().window));
        Target(1, target, center, shrink, n);
      }
    }
    FlushCbow(0);
    FlushCbow(1);
  }
};

struct View {
  std::vector<long long> words;
  std::vector<unsigned char> annotated, found_count;
  std::vector<int> found_start, found, target_count;
  SentenceView view{};
};

struct BatchedCase {
  const char* name;
  int cbow, negative, input_usage, target_usage, update, sense_mode;
  long long size;
  int window;
  int copies;  // of the sentence, one after another
};

void PrintTo(const BatchedCase& c, std::ostream* os) { *os << c.name; }

class BatchedRule : public ::testing::TestWithParam<BatchedCase>, public TrainingWorld {
 protected:
  // Seven words of the sentences (the first "</s>"; b, c and e have
  // annotated occurrences) and 20 more that only negative draws pick, so
  // that a block can have up to 21 distinct columns.
  Vocabularies HandVocabularies(bool sense_mode) {
    std::vector<Entry> word_entries = {{"</s>", 1, 0}, {"a", 10, 0}, {"b", 8, 3}, {"c", 6, 2},
                                       {"d", 4, 0},    {"e", 2, 5},  {"f", 1, 0}};
    for (int k = 0; k < 20; k++) word_entries.push_back({"filler" + std::to_string(k), 1, 0});
    std::vector<Entry> synset_entries;
    if (sense_mode)
      synset_entries = {{"b_" + kA, 5}, {"c_" + kA, 4}, {"c_" + kB, 3}, {"e_" + kC, 2}};
    else
      synset_entries = {{kA, 5}, {kB, 3}, {kC, 2}};
    return BuildVocabularies(word_entries, synset_entries);
  }

  View MakeView(const ScalarModel& model, const Sentence& s) {
    View v;
    v.words = s.words;
    for (const std::string& t : s.tokens) {
      v.annotated.push_back(Annotated(t));
      v.target_count.push_back(TargetCount(t));
      v.found_start.push_back(static_cast<int>(v.found.size()));
      std::vector<long long> found = Found(model, t);
      v.found_count.push_back(static_cast<unsigned char>(found.size()));
      for (long long f : found) v.found.push_back(static_cast<int>(f));
    }
    v.found.push_back(0);
    v.view = {v.words.data(), v.annotated.data(), v.found_start.data(), v.found_count.data(), v.found.data(),
              static_cast<long long>(s.words.size()), v.target_count.data()};
    return v;
  }
};

const std::vector<std::string> kTokens = {"a", "b%&$" + kA, "c%&$" + kA + "%&$" + kB, "d", "e%&$" + kC, "f", "a",
                                          "c%&$" + kB};

TEST_P(BatchedRule, SentenceMatchesScalarReference) {
  const BatchedCase& c = GetParam();
  Vocabularies v = HandVocabularies(c.sense_mode);
  settings.layer1_size = c.size;
  settings.cbow = c.cbow;
  settings.hs = 0;
  settings.negative = c.negative;
  settings.synset_input_usage = c.input_usage;
  settings.synset_target_usage = c.target_usage;
  settings.update = c.update;
  settings.window = c.window;
  settings.alpha = c.window > 10 ? 0.025f : 0.25f;  // wide windows sum many changes
  settings.batch = 1;
  BuildMatrices(7, 0.5f);
  // A planted slot makes one early draw the word a (some draws then repeat
  // a row within one block); the rest fall back to the remainder rule.
  const uint64_t seed = 4321;
  Plant(net.table, DrawSlot(Steps(seed, 2)), 1);
  Plant(net.table, DrawSlot(Steps(seed, 3)), 1);
  // Blocks draw at evenly spread slots from one step's slot: planted there,
  // words of the sentence become shared draws, so that a target meets
  // itself among them, a row is drawn twice and (CBOW) a positive that
  // other rows train joins the product.
  const int draws = c.cbow ? CbowSharedDraws(c.negative) : SkipGramSharedDraws(c.negative);
  for (int k = 1; k <= 16; k++) {
    const uint64_t gap = static_cast<uint64_t>(kTableSize) / static_cast<uint64_t>(draws);
    Plant(net.table, (DrawSlot(Steps(seed, k)) + gap) % static_cast<uint64_t>(kTableSize), 1);
    Plant(net.table, (DrawSlot(Steps(seed, k)) + 2 * gap) % static_cast<uint64_t>(kTableSize), 3);
  }

  Sentence s;
  for (int k = 0; k < c.copies; k++)
    for (const std::string& t : kTokens) {
      s.tokens.push_back(t);
      s.words.push_back(v.words.at(WordPart(t)));
    }
  ScalarModel model = MakeModel(v, c.sense_mode, seed);
  const Matrices before = model.mats;
  Reference reference{*this, model, s, {}};
  reference.TrainSentence();

  View view = MakeView(model, s);
  uint64_t rng = seed;
  const TrainingStep step = MakeStep();
  BatchedScratch scratch = MakeBatchedScratch(step, &rng);
  for (long long center = 0; center < view.view.size; center++) TrainPositionBatched(step, view.view, center, scratch);
  FinishSentenceBatched(step, view.view, scratch);

  // Sums in another order than the reference's: within float rounding of
  // values below 1 (a lost or doubled update moves a value by 1e-3 or more).
  const Matrices got = Snapshot();
  int reported = 0;
  for (int m = 0; m < kMatrices; m++)
    for (size_t i = 0; i < got.m[m].size(); i++)
      if (!(std::fabs(got.m[m][i] - model.mats.m[m][i]) <= 1e-5f) && reported++ < 40)
        ADD_FAILURE() << MatrixName(m) << " value " << i << ": got " << got.m[m][i] << ", expected "
                      << model.mats.m[m][i];
  EXPECT_EQ(rng, model.rng);
  // The run moved something on each side it trains.
  const Matrices& after = got;
  if (c.target_usage <= 1) EXPECT_NE(before.m[kSyn1neg], after.m[kSyn1neg]);
  if (c.target_usage >= 1) EXPECT_NE(before.m[kSyn1negconc], after.m[kSyn1negconc]);
  EXPECT_EQ(before.m[kSyn1], after.m[kSyn1]);  // hierarchical-softmax rows never move
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchedRule,
    ::testing::Values(BatchedCase{"SkipGram", 0, 5, 0, 1, 1, 0, 4, 2, 1},
                      BatchedCase{"SkipGramSynsetInputs", 0, 3, 1, 1, 1, 0, 6, 3, 1},
                      BatchedCase{"SkipGramInputsOnlySynsets", 0, 2, 2, 1, 0, 0, 4, 2, 1},
                      BatchedCase{"SkipGramSensesPadded", 0, 4, 1, 1, 1, 1, 5, 2, 1},
                      BatchedCase{"SkipGramOnlySynsetTargets", 0, 3, 1, 2, 1, 0, 4, 2, 1},
                      // 3 copies and a window of 12: windows of up to 24 positions, two blocks.
                      BatchedCase{"SkipGramWideWindow", 0, 3, 0, 1, 1, 0, 4, 12, 3},
                      // Up to 29 columns: more than the widest unrolled block.
                      BatchedCase{"SkipGramManyNegatives", 0, 20, 0, 0, 1, 0, 4, 2, 1},
                      // 3 copies: full blocks of word and of synset targets, then the
                      // rest of each at the sentence's end.
                      BatchedCase{"Cbow", 1, 5, 0, 1, 1, 0, 4, 2, 3},
                      // 24 shared draws and up to 12 positives: past the widest unrolled block.
                      BatchedCase{"CbowManyNegatives", 1, 10, 0, 0, 1, 0, 4, 2, 1},
                      BatchedCase{"CbowWordsOnly", 1, 3, 0, 0, 1, 0, 4, 2, 2},
                      BatchedCase{"CbowSynsetInputsNoUpdate", 1, 3, 1, 1, 0, 0, 6, 3, 2},
                      BatchedCase{"CbowSensesPadded", 1, 4, 2, 1, 1, 1, 5, 2, 1},
                      BatchedCase{"CbowOnlySynsetTargets", 1, 2, 1, 3, 1, 1, 4, 2, 1},
                      // Blocks spread wider than the changes summed per position.
                      BatchedCase{"CbowWideWindow", 1, 3, 1, 1, 1, 0, 4, 30, 8}),
    [](const ::testing::TestParamInfo<BatchedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The option end to end: refused where it cannot apply, finite vectors where
// it does, and the default untouched by its presence.

using testing_support::ReadFile;
using testing_support::RunLumora;
using testing_support::RunResult;
using testing_support::WriteFile;

class BatchOption : public testing_support::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    std::string corpus;
    const char* words[] = {"the", "cat", "sat", "on", "a", "mat", "dog", "ran", "far", "and", "home"};
    uint64_t state = 17;
    for (int line = 0; line < 400; line++) {
      for (int k = 0; k < 9; k++) {
        state = Step(state);
        corpus += words[(state >> 33) % 11];
        // Every fifth token carries a synset.
        if ((state >> 20) % 5 == 0) corpus += "%&$" + std::string((state >> 40) % 2 ? kA : kB);
        corpus += ' ';
      }
      corpus += '\n';
    }
    WriteFile(dir_ + "/corpus.txt", corpus);
  }

  RunResult Train(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-train", "corpus.txt", "-output", "v.txt", "-size", "12", "-min-count", "1",
                                     "-iter", "2", "-debug", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunLumora(args, dir_);
  }
};

TEST_F(BatchOption, RefusedWhereItCannotApply) {
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {{"-batch", "1", "-hs", "1"}, "-batch 1 batches negative sampling only; use it with -hs 0"},
           {{"-batch", "1", "-hs", "1", "-negative", "0"}, "-batch 1 batches negative sampling only; use it with -hs 0"},
           {{"-batch", "2"}, "-batch must be 0 or 1 (got 2)"},
           {{"-batch", "-1"}, "-batch must be 0 or 1 (got -1)"}}) {
    RunResult result = Train(r.args);
    EXPECT_EQ(result.status, 1) << r.message;
    // The trainer reports its errors on standard output.
    EXPECT_NE(result.output.find(r.message), std::string::npos) << result.output;
    EXPECT_FALSE(testing_support::FileExists(dir_ + "/v.txt"));
  }
}

// Every vector of a batched run is finite and not the starting vector of a
// run that trained nothing, in every mode.
TEST_F(BatchOption, TrainsFiniteVectors) {
  for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
           {"-cbow", "0"}, {"-cbow", "1"}, {"-cbow", "0", "-synsets_input", "1"},
           {"-cbow", "1", "-senses", "1", "-synsets_input", "1"}, {"-cbow", "0", "-synsets_target", "2"}}) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-batch", "1"});
    args.insert(args.end(), {"-threads", "2"});
    RunResult batched = Train(args);
    ASSERT_EQ(batched.status, 0) << batched.errors;
    std::string text = ReadFile(dir_ + "/v.txt");
    std::istringstream in(text);
    long long rows = 0, dim = 0;
    in >> rows >> dim;
    ASSERT_EQ(dim, 12);
    ASSERT_GT(rows, 11);
    for (long long r = 0; r < rows; r++) {
      std::string name;
      in >> name;
      for (long long j = 0; j < dim; j++) {
        std::string value;
        in >> value;
        double x = strtod(value.c_str(), nullptr);
        ASSERT_TRUE(std::isfinite(x)) << name << " " << value;
      }
    }
    // Another rule from the default's, so other vectors.
    args[mode.size() + 1] = "0";
    ASSERT_EQ(Train(args).status, 0);
    EXPECT_NE(ReadFile(dir_ + "/v.txt"), text);
  }
}

TEST_F(BatchOption, ZeroIsTheDefault) {
  ASSERT_EQ(Train({"-threads", "1"}).status, 0);
  const std::string plain = ReadFile(dir_ + "/v.txt");
  ASSERT_EQ(Train({"-threads", "1", "-batch", "0"}).status, 0);
  EXPECT_EQ(ReadFile(dir_ + "/v.txt"), plain);
}

}  // namespace

}  // namespace lumora
