#include "train/updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "train/model.h"
#include "train/training_test_support.h"

namespace lumora {

using namespace training_test;

namespace {

const std::string kA = "AAAAAAAAAAAA", kB = "BBBBBBBBBBBB", kC = "CCCCCCCCCCCC", kZ = "ZZZZZZZZZZZZ";

Sentence MakeSentence(const Vocabularies& v, const std::vector<std::string>& tokens) {
  Sentence s;
  for (const std::string& t : tokens) {
    s.tokens.push_back(t);
    s.words.push_back(v.words.at(WordPart(t)));
  }
  return s;
}

// The sentence as the routines receive it, annotations resolved by the
// scalar model's own lookup.
struct View {
  std::vector<long long> words;
  std::vector<unsigned char> annotated, found_count;
  std::vector<int> found_start, found, target_count;
  SentenceView view{};
};

float* AlignedFloats(long long n) {
  size_t bytes = static_cast<size_t>((n * 4 + 63) / 64 * 64);
  float* p = static_cast<float*>(aligned_alloc(64, bytes ? bytes : 64));
  memset(p, 0, bytes ? bytes : 64);
  return p;
}

struct Scratch {
  TargetScratch t{};
  Scratch(long long row_stride, uint64_t* rng) : stride(row_stride) {
    t.hidden_vector = AlignedFloats(stride);
    t.hidden_gradient = AlignedFloats(stride);
    t.scaled_gradient = AlignedFloats(stride);
    t.inputs = AlignedFloats(stride * kMaxPositionInputs);
    t.drawn = static_cast<long long*>(calloc(kMostDraws, sizeof(long long)));  // the tests draw a few per target
    t.rng_state = rng;
  }
  ~Scratch() {
    free(t.hidden_vector);
    free(t.hidden_gradient);
    free(t.scaled_gradient);
    free(t.inputs);
    free(t.drawn);
  }
  static constexpr size_t kMostDraws = 64;
  long long stride;
};

class UpdatesTest : public ::testing::Test, public TrainingWorld {
 protected:
  // Seven words, the first "</s>"; b, c and e have annotated occurrences.
  // Synset mode holds three ids, sense mode the four keys of the sentence below.
  Vocabularies HandVocabularies(bool sense_mode) {
    std::vector<Entry> words = {
        {"</s>", 1, 0, {0}, {0}},
        {"a", 10, 0, {4, 3}, {0, 1}},
        {"b", 8, 3, {4, 3, 1}, {0, 0, 1}},
        {"c", 6, 2, {4, 2, 0}, {1, 1, 0}},
        {"d", 4, 0, {4, 2, 0}, {1, 0, 1}},
        {"e", 2, 5, {4, 2}, {1, 1}},
        {"", 1, 0, {1}, {1}},  // the word part of a token that starts with a separator
    };
    std::vector<Entry> synsets;
    if (sense_mode) {
      synsets = {{"b_" + kA, 5, 0, {2}, {0}},
                 {"c_" + kA, 4, 0, {2, 1}, {1, 0}},
                 {"c_" + kB, 3, 0, {2, 1, 0}, {1, 1, 0}},
                 {"e_" + kC, 2, 0, {2, 1, 0}, {1, 1, 1}}};
    } else {
      synsets = {{kA, 5, 0, {1}, {0}}, {kB, 3, 0, {1, 0}, {1, 0}}, {kC, 2, 0, {1, 0}, {1, 1}}};
    }
    return BuildVocabularies(words, synsets);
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
    v.found.push_back(0);  // never empty
    v.view = {v.words.data(), v.annotated.data(), v.found_start.data(), v.found_count.data(), v.found.data(),
              static_cast<long long>(s.words.size()), v.target_count.data()};
    return v;
  }

  // One position trained with the trainer's position step, on the sentence
  // with its annotations resolved by the scalar model's own lookup.
  void TrainPositionWithRoutines(const ScalarModel& lookup, const Sentence& s, long long center, uint64_t& rng) {
    View view = MakeView(lookup, s);
    Scratch scratch(net.layer1_stride, &rng);
    const TrainingStep step = MakeStep();
    TrainPosition(step, view.view, center, scratch.t);
  }

  // Smallest seed whose first step gives the wanted window shrink.
  uint64_t SeedWithShrink(long long shrink) {
    uint64_t seed = 1;
    while (static_cast<long long>(Step(seed) % settings.window) != shrink) seed++;
    return seed;
  }

  void SetRow(float* matrix, long long r, std::vector<float> values) {
    for (long long j = 0; j < settings.layer1_size; j++) matrix[r * net.layer1_stride + j] = values[j % values.size()];
  }
};

// ---------------------------------------------------------------------------
// One annotated position, all targets, against the scalar model.

struct HandCase {
  const char* name;
  int cbow, hs, negative, input_usage, sense_mode;
  long long size;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandExample : public UpdatesTest, public ::testing::WithParamInterface<HandCase> {};

const std::vector<std::string> kHandTokens = {"a", "b%&$" + kA, "c%&$" + kA + "%&$" + kB, "d",
                                              "e%&$" + kC + "%&$" + kZ};

TEST_P(HandExample, PositionMatchesScalarModel) {
  const HandCase& c = GetParam();
  Vocabularies v = HandVocabularies(c.sense_mode);
  settings.layer1_size = c.size;
  settings.cbow = c.cbow;
  settings.hs = c.hs;
  settings.negative = c.negative;
  settings.synset_input_usage = c.input_usage;
  settings.window = 2;
  settings.alpha = 0.25f;
  BuildMatrices(7, 0.5f);
  const Sentence s = MakeSentence(v, kHandTokens);
  const uint64_t seed = 12345;

  // A dry run finds the slots that the draws read; some are planted so that
  // a word sample, a sample equal to the target and a synset sample all occur.
  std::vector<uint64_t> states;
  {
    ScalarModel probe = MakeModel(v, c.sense_mode, seed);
    Position(probe, s, 2, s.tokens[2]);
    uint64_t state = seed;
    while (state != probe.rng) states.push_back(state = Step(state));
  }
  // states[0] is the first window shrink; the word target's draws follow.
  const int word_draws = c.negative ? (c.cbow ? c.negative : 0) : 0;
  if (c.negative && c.cbow) {
    Plant(net.table, DrawSlot(states[1]), 3);  // the target c itself: skipped
    Plant(net.table, DrawSlot(states[2]), 5);  // e
    Plant(net.synsets_table, DrawSlot(states[word_draws + 2]), 1);
  }

  ScalarModel model = MakeModel(v, c.sense_mode, seed);
  const Matrices before = model.mats;
  Position(model, s, 2, s.tokens[2]);
  uint64_t rng = seed;
  TrainPositionWithRoutines(model, s, 2, rng);
  ExpectMatrices(model.mats);
  EXPECT_EQ(rng, model.rng);
  const Matrices after = Snapshot();

  // Generator steps: one window shrink per target (word, then the two
  // synsets or senses of the center), each followed by its draws.
  int expected_steps = 0;
  uint64_t state = seed;
  for (int target = 0; target < 3; target++) {
    state = Step(state);
    int contexts = static_cast<int>(ContextPositions(s, 2, static_cast<long long>(state % settings.window)).size());
    int draws = c.negative * (c.cbow ? 1 : contexts);
    state = Steps(state, draws);
    expected_steps += 1 + draws;
  }
  EXPECT_EQ(rng, Steps(seed, expected_steps));

  // The annotated context 'b' moves its synset (or sense) row under every
  // input setting; the center's own B (or c_B) is no input of this position.
  EXPECT_TRUE(RowChanged(before, after, kSyn0conc, 0));
  EXPECT_FALSE(RowChanged(before, after, kSyn0conc, c.sense_mode ? 2 : 1));
  if (c.sense_mode) EXPECT_FALSE(RowChanged(before, after, kSyn0conc, 1));

  if (c.cbow && c.negative && !c.hs) {
    // The word target's positive row, from the rule by hand: h is the mean of
    // the inputs of its window, g = (1 - sigmoid(h . row)) * alpha, and the
    // row moves by g * h / 3 (three targets). No later target touches it.
    const long long shrink = static_cast<long long>(Step(seed) % settings.window);
    std::vector<double> h(settings.layer1_size, 0.0);
    int inputs = 0;
    for (long long p : ContextPositions(s, 2, shrink)) {
      for (const Input& in : Inputs(model, s, p)) {
        for (long long j = 0; j < settings.layer1_size; j++) h[j] += before.Row(in.matrix, in.row)[j];
        inputs++;
      }
    }
    double f = 0;
    for (long long j = 0; j < settings.layer1_size; j++) f += h[j] / inputs * before.Row(kSyn1neg, 3)[j];
    double slot_position = (f + 6) * 83;
    ASSERT_GT(std::fabs(slot_position - std::round(slot_position)), 1e-3) << "score too close to a slot edge";
    double x = (std::floor(slot_position) / 1000 * 2 - 1) * 6;
    double g = (1 - 1 / (1 + std::exp(-x))) * settings.alpha;
    for (long long j = 0; j < settings.layer1_size; j++)
      EXPECT_NEAR(after.Row(kSyn1neg, 3)[j], before.Row(kSyn1neg, 3)[j] + g * h[j] / inputs / 3, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandExample,
    ::testing::Values(HandCase{"CbowHs", 1, 1, 0, 0, 0, 4}, HandCase{"CbowNs", 1, 0, 3, 0, 0, 4},
                      HandCase{"CbowNsSynsetInputs", 1, 0, 3, 1, 0, 4},
                      HandCase{"CbowBothSize6", 1, 1, 2, 1, 0, 6}, HandCase{"SkipGramHs", 0, 1, 0, 0, 0, 4},
                      HandCase{"SkipGramNsSynsetInputs", 0, 0, 2, 1, 0, 4},
                      HandCase{"SkipGramBothSize5", 0, 1, 2, 0, 0, 5},
                      HandCase{"SensesCbowNs", 1, 0, 3, 1, 1, 4}, HandCase{"SensesSkipGramHs", 0, 1, 0, 1, 1, 4},
                      HandCase{"InputsOnlySynsetsCbow", 1, 1, 2, 2, 0, 4},
                      HandCase{"InputsOnlySynsetsSkipGram", 0, 1, 2, 2, 1, 4}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The divisor: a CBOW target's every change is exactly its change under
// target_count 1, divided by target_count.

TEST_F(UpdatesTest, CbowChangesScaleWithOneOverTargetCount) {
  std::map<int, Matrices> deltas;
  Matrices before;
  for (int n : {1, 3}) {
    Vocabularies v = HandVocabularies(false);
    settings.layer1_size = 4;
    settings.hs = 1;
    settings.negative = 2;
    settings.window = 2;
    settings.alpha = 0.5f;
    BuildMatrices(11, 0.5f);
    const uint64_t seed = 99;
    Plant(net.table, DrawSlot(Step(seed)), 1);
    Plant(net.table, DrawSlot(Steps(seed, 2)), 4);
    ScalarModel lookup = MakeModel(v, false, seed);
    before = lookup.mats;
    Sentence s = MakeSentence(v, {"a", "b%&$" + kA, "c", "d", "e"});
    View view = MakeView(lookup, s);
    uint64_t rng = seed;
    Scratch scratch(net.layer1_stride, &rng);
    const TrainingStep step = MakeStep();
    TrainCbowTarget(step, step.word_side, 2, view.view, 2, 0, n, scratch.t);
    EXPECT_EQ(rng, Steps(seed, 2));
    deltas[n] = Snapshot();
  }
  int changed = 0;
  for (int m = 0; m < kMatrices; m++)
    for (size_t i = 0; i < before.m[m].size(); i++) {
      double one = deltas[1].m[m][i] - before.m[m][i];
      double three = deltas[3].m[m][i] - before.m[m][i];
      if (one != 0) changed++;
      EXPECT_NEAR(three, one / 3, 1e-4 * std::fabs(one) + 1e-7) << MatrixName(m) << " value " << i;
    }
  // syn1 path of c (3 rows), syn1neg of c, a and d, syn0 of a, b, d, e and
  // syn0conc of A: 11 rows of 4.
  EXPECT_EQ(changed, 11 * 4);
}

// ---------------------------------------------------------------------------
// Settings that change the arithmetic, one case each; every case is also
// checked against the scalar model.

struct Outcome {
  Matrices before, after;
  uint64_t seed, rng;
  int Steps() const {
    uint64_t s = seed;
    for (int k = 0; k < 1000; k++, s = training_test::Step(s))
      if (s == rng) return k;
    return -1;
  }
};

struct SettingCase {
  const char* name;
  std::function<void(Settings&)> adjust;
  std::vector<std::string> tokens;
  long long center;
  long long first_shrink;
  std::function<void(const Outcome&)> check;
  int sense_mode = 0;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class SettingCases : public UpdatesTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingCases, FollowTheRule) {
  const SettingCase& c = GetParam();
  Vocabularies v = HandVocabularies(c.sense_mode);
  settings.layer1_size = 4;
  settings.window = 2;
  settings.alpha = 0.25f;
  settings.hs = 1;
  settings.negative = 2;
  c.adjust(settings);
  BuildMatrices(3, 0.5f);
  Outcome run;
  run.seed = SeedWithShrink(c.first_shrink);
  Sentence s = MakeSentence(v, c.tokens);
  ScalarModel model = MakeModel(v, c.sense_mode, run.seed);
  run.before = model.mats;
  Position(model, s, c.center, s.tokens[c.center]);
  run.rng = run.seed;
  TrainPositionWithRoutines(model, s, c.center, run.rng);
  ExpectMatrices(model.mats);
  EXPECT_EQ(run.rng, model.rng);
  run.after = Snapshot();
  c.check(run);
}

const std::string kCAB = "c%&$" + kA + "%&$" + kB;

std::vector<SettingCase> MakeSettingCases() {
  using R = const Outcome&;
  auto no_change = [](R r, int m) { return ChangedRows(r.before, r.after, m).empty(); };
  return {
      {"WordsOnlyTargets", [](Settings& settings) { settings.synset_target_usage = 0; }, {"a", "b", kCAB, "d"}, 2, 0,
       [=](R r) {
         EXPECT_TRUE(no_change(r, kSyn1conc));
         EXPECT_TRUE(no_change(r, kSyn1negconc));
         EXPECT_FALSE(no_change(r, kSyn1neg));
         EXPECT_EQ(r.Steps(), 1 + 2);
       }},
      {"SynsetsOnlyTargets", [](Settings& settings) { settings.synset_target_usage = 2; }, {"a", "b", kCAB, "d"}, 2, 0,
       [=](R r) {
         EXPECT_TRUE(no_change(r, kSyn1));
         EXPECT_TRUE(no_change(r, kSyn1neg));
         EXPECT_EQ(ChangedRows(r.before, r.after, kSyn1conc), (std::vector<long long>{0, 1}));
         // The position's own shrink is drawn whatever the targets are.
         EXPECT_EQ(r.Steps(), 1 + 2 * (1 + 2));
       }},
      {"UnannotatedCenterUnderSynsetsOnly", [](Settings& settings) { settings.synset_target_usage = 2; }, {"a", "b", "c", "d"}, 2, 0,
       [=](R r) {
         EXPECT_EQ(r.Steps(), 0);
         for (int m = 0; m < kMatrices; m++) EXPECT_TRUE(no_change(r, m));
       }},
      {"SeparatorFirstCenterDrawsOnlyItsShrink", [](Settings& settings) { settings.synset_target_usage = 2; },
       {"a", "b", "%&$" + kA, "d"}, 2, 0,
       [=](R r) {
         EXPECT_EQ(r.Steps(), 1);
         for (int m = 0; m < kMatrices; m++) EXPECT_TRUE(no_change(r, m));
       }},
      {"UnknownIdsStillCount", [](Settings& settings) {}, {"a", "b", "c%&$" + kZ + "%&$" + kZ, "d"}, 2, 0,
       [=](R r) {
         EXPECT_TRUE(no_change(r, kSyn1conc));
         EXPECT_EQ(r.Steps(), 1 + 2);
       }},
      {"SkipGramSynsetTargetVisitsItsOwnCode",
       [](Settings& settings) {
         settings.synset_target_usage = 2;
         settings.cbow = 0;
         settings.negative = 0;
       },
       {"a", "b", "c%&$" + kA, "d"}, 2, 0,
       [=](R r) {
         EXPECT_EQ(ChangedRows(r.before, r.after, kSyn1conc), (std::vector<long long>{1}));
         EXPECT_TRUE(no_change(r, kSyn1));
       }},
      {"SynsetInputsJoinTheAverage",
       [](Settings& settings) {
         settings.synset_input_usage = 1;
         settings.synset_target_usage = 0;
         settings.negative = 0;
         settings.window = 1;
       },
       {"b%&$" + kA, "a"}, 1, 0,
       [=](R r) {
         // The first node of a moves along h = (row b + row A) / 2.
         const float* b = r.before.Row(kSyn0, 2);
         const float* A = r.before.Row(kSyn0conc, 0);
         const float* node = r.before.Row(kSyn1, 4);
         const float* moved = r.after.Row(kSyn1, 4);
         for (int j = 1; j < 4; j++)
           EXPECT_NEAR((moved[j] - node[j]) * (b[0] + A[0]), (moved[0] - node[0]) * (b[j] + A[j]), 1e-7);
       }},
      {"OnlySynsetInputsLeaveCbowUntrained",
       [](Settings& settings) {
         settings.synset_input_usage = 2;
         settings.window = 1;
       },
       {"b", "a", "e"}, 1, 0,
       [=](R r) {
         EXPECT_EQ(r.Steps(), 1);
         for (int m = 0; m < kMatrices; m++) EXPECT_TRUE(no_change(r, m));
       }},
      {"OnlySynsetInputsSkipGramMovesWordRows",
       [](Settings& settings) {
         settings.synset_input_usage = 2;
         settings.window = 1;
         settings.cbow = 0;
       },
       {"b", "a", "e"}, 1, 0,
       [=](R r) {
         EXPECT_EQ(r.Steps(), 1 + 2 * 2);
         for (int m : {kSyn1, kSyn1neg, kSyn0conc, kSyn1conc, kSyn1negconc}) EXPECT_TRUE(no_change(r, m));
         EXPECT_EQ(ChangedRows(r.before, r.after, kSyn0), (std::vector<long long>{2, 5}));
       }},
      {"OnlySynsetInputsSkipGramUpdateZero",
       [](Settings& settings) {
         settings.synset_input_usage = 2;
         settings.window = 1;
         settings.cbow = 0;
         settings.update = 0;
       },
       {"b", "a", "e"}, 1, 0,
       [=](R r) {
         EXPECT_EQ(r.Steps(), 1 + 2 * 2);
         for (int m = 0; m < kMatrices; m++) EXPECT_TRUE(no_change(r, m));
       }},
      {"UpdateZeroKeepsUnannotatedOccurrences", [](Settings& settings) { settings.update = 0; }, {"b", "d", "a", "c%&$" + kA, "e"}, 2, 0,
       [=](R r) {
         // b and e have annotated occurrences but are plain here; d never is.
         EXPECT_EQ(ChangedRows(r.before, r.after, kSyn0), (std::vector<long long>{3, 4}));
       }},
      {"UpdateOneMovesEveryContextWord", [](Settings& settings) { settings.update = 1; }, {"b", "d", "a", "c%&$" + kA, "e"}, 2, 0,
       [=](R r) {
         EXPECT_EQ(ChangedRows(r.before, r.after, kSyn0), (std::vector<long long>{2, 3, 4, 5}));
       }},
      {"NoOutputsOnlyShrinks",
       [](Settings& settings) {
         settings.hs = 0;
         settings.negative = 0;
       },
       {"a", "b%&$" + kA, kCAB, "d"}, 2, 0,
       [=](R r) {
         EXPECT_EQ(r.Steps(), 3);
         for (int m = 0; m < kMatrices; m++) EXPECT_TRUE(no_change(r, m));
       }},
      {"SkipGramBoth", [](Settings& settings) { settings.cbow = 0; }, {"a", "b%&$" + kA, kCAB, "d", "e%&$" + kC}, 2, 0,
       [=](R r) {
         for (int m = 0; m < kMatrices; m++) EXPECT_FALSE(no_change(r, m)) << MatrixName(m);
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingCases, ::testing::ValuesIn(MakeSettingCases()),
                         [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Scores at and beyond the sigmoid bound, skipped samples, sampling tables.

// Sigmoid slot value for a score inside the bound, from the table's rule.
double SigmoidSlot(float f) {
  int slot = static_cast<int>((f + 6) * 83);
  float x = (static_cast<float>(slot) / 1000 * 2 - 1) * 6;
  float e = static_cast<float>(std::exp(static_cast<double>(x)));
  return e / (e + 1);
}

// CBOW with the one context 'a' (row 0.5 everywhere) for the center 'd':
// every score is 2 x the row value of the output row.
class BoundTest : public UpdatesTest {
 protected:
  Vocabularies v;
  Sentence s;
  void SetUp() override {
    v = HandVocabularies(false);
    settings.layer1_size = 4;
    settings.window = 1;
    settings.synset_target_usage = 0;
    settings.alpha = 0.25f;
    BuildMatrices(5, 0.5f);
    SetRow(net.syn0.data(), 1, {0.5f});
    s = MakeSentence(v, {"a", "d"});
  }
  uint64_t TrainD(uint64_t seed) {
    ScalarModel lookup = MakeModel(v, false, seed);
    uint64_t rng = seed;
    TrainPositionWithRoutines(lookup, s, 1, rng);
    return rng;
  }
};

TEST_F(BoundTest, SoftmaxSkipsNodesScoredAtTheBound) {
  settings.hs = 1;
  settings.negative = 0;
  // d's path is 4, 2, 0 with bits 1, 0, 1: scores 6, -6 and 2.
  SetRow(net.syn1.data(), 4, {3.0f});
  SetRow(net.syn1.data(), 2, {-3.0f});
  SetRow(net.syn1.data(), 0, {1.0f});
  const Matrices before = Snapshot();
  EXPECT_EQ(TrainD(1), Step(1));
  const Matrices after = Snapshot();
  EXPECT_EQ(ChangedRows(before, after, kSyn1), (std::vector<long long>{0}));
  const double g = (0 - SigmoidSlot(2.0f)) * 0.25;
  for (int j = 0; j < 4; j++) {
    EXPECT_NEAR(after.Row(kSyn1, 0)[j], 1.0 + g * 0.5, 1e-6);
    EXPECT_NEAR(after.Row(kSyn0, 1)[j], 0.5 + g * 1.0, 1e-6);
  }
}

TEST_F(BoundTest, NegativeSamplingBeyondTheBound) {
  settings.hs = 0;
  settings.negative = 1;
  const uint64_t seed = 1;
  // The draw after the window shrink picks 'e' (5) as the sample.
  Plant(net.table, DrawSlot(Steps(seed, 2)), 5);
  auto g = [](float label, float f) {
    if (f > 6) return (label - 1) * 0.25;
    if (f < -6) return label * 0.25;
    return (label - SigmoidSlot(f)) * 0.25;
  };
  // Row values of the positive example d and of the sample e; scores are
  // twice these. Beyond the bound the table is not read (a slot past its
  // end would be).
  const std::vector<std::pair<float, float>> rows = {
      {3.5f, 3.5f}, {-3.5f, -3.5f}, {3.0f, -3.0f}, {-3.0f, 3.0f}, {50.0f, -50.0f}, {0.25f, -0.125f}};
  for (auto [pos, neg] : rows) {
    SCOPED_TRACE(testing::Message() << "rows " << pos << ", " << neg);
    BuildMatrices(5, 0.5f);
    Plant(net.table, DrawSlot(Steps(seed, 2)), 5);
    SetRow(net.syn0.data(), 1, {0.5f});
    SetRow(net.syn1neg.data(), 4, {pos});
    SetRow(net.syn1neg.data(), 5, {neg});
    EXPECT_EQ(TrainD(seed), Steps(seed, 2));
    const double gp = g(1, 2 * pos), gn = g(0, 2 * neg);
    for (int j = 0; j < 4; j++) {
      EXPECT_NEAR(net.syn1neg[4 * net.layer1_stride + j], pos + gp * 0.5, 1e-6 * (1 + std::fabs(pos)));
      EXPECT_NEAR(net.syn1neg[5 * net.layer1_stride + j], neg + gn * 0.5, 1e-6 * (1 + std::fabs(neg)));
      EXPECT_NEAR(net.syn0[1 * net.layer1_stride + j], 0.5 + gp * pos + gn * neg, 1e-5);
    }
  }
}

TEST_F(BoundTest, SampleEqualToThePositiveIsSkippedButSpent) {
  settings.hs = 0;
  settings.negative = 2;
  const uint64_t seed = 1;
  Plant(net.table, DrawSlot(Steps(seed, 2)), 4);  // d itself
  Plant(net.table, DrawSlot(Steps(seed, 3)), 5);  // e
  const Matrices before = Snapshot();
  EXPECT_EQ(TrainD(seed), Steps(seed, 3));
  const Matrices after = Snapshot();
  EXPECT_EQ(ChangedRows(before, after, kSyn1neg), (std::vector<long long>{4, 5}));
  auto dot = [&](int row) {
    double f = 0;
    for (int j = 0; j < 4; j++) f += 0.5 * before.Row(kSyn1neg, row)[j];
    return static_cast<float>(f);
  };
  const double gp = (1 - SigmoidSlot(dot(4))) * 0.25, gn = (0 - SigmoidSlot(dot(5))) * 0.25;
  for (int j = 0; j < 4; j++) {
    EXPECT_NEAR(after.Row(kSyn1neg, 4)[j], before.Row(kSyn1neg, 4)[j] + gp * 0.5, 1e-6);
    EXPECT_NEAR(after.Row(kSyn1neg, 5)[j], before.Row(kSyn1neg, 5)[j] + gn * 0.5, 1e-6);
    EXPECT_NEAR(after.Row(kSyn0, 1)[j],
                0.5 + gp * before.Row(kSyn1neg, 4)[j] + gn * before.Row(kSyn1neg, 5)[j], 1e-6);
  }
}

// Word targets sample from `table`, synset targets from `synsets_table`,
// both planted at the same slot with different indices.
TEST_F(UpdatesTest, EachTargetDrawsFromItsOwnTable) {
  for (int skip_gram : {0, 1}) {
    for (int synset_target : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "skip-gram " << skip_gram << ", synset target " << synset_target);
      Vocabularies v = HandVocabularies(false);
      settings.layer1_size = 4;
      settings.window = 1;
      settings.cbow = !skip_gram;
      settings.hs = 0;
      settings.negative = 1;
      settings.synset_target_usage = synset_target ? 2 : 0;
      BuildMatrices(8, 0.5f);
      const uint64_t seed = 1;
      // The draw follows the position's shrink (and a synset target's own).
      const uint64_t slot = DrawSlot(Steps(seed, synset_target ? 3 : 2));
      Plant(net.table, slot, 5);
      Plant(net.synsets_table, slot, 2);
      Sentence s = MakeSentence(v, {"a", "d%&$" + kA});
      ScalarModel lookup = MakeModel(v, false, seed);
      const Matrices before = lookup.mats;
      uint64_t rng = seed;
      TrainPositionWithRoutines(lookup, s, 1, rng);
      const Matrices after = Snapshot();
      if (synset_target) {
        EXPECT_EQ(rng, Steps(seed, 1 + 1 + 1));  // position shrink, A's shrink, one draw
        EXPECT_TRUE(ChangedRows(before, after, kSyn1neg).empty());
        EXPECT_EQ(ChangedRows(before, after, kSyn1negconc), (std::vector<long long>{0, 2}));
      } else {
        EXPECT_EQ(rng, Steps(seed, 2));
        EXPECT_TRUE(ChangedRows(before, after, kSyn1negconc).empty());
        EXPECT_EQ(ChangedRows(before, after, kSyn1neg), (std::vector<long long>{4, 5}));
      }
    }
  }
}

// A synset vocabulary of one entry: every draw of its table falls back, and
// with nothing else to draw the draw is spent and skipped.
TEST_F(UpdatesTest, OneEntrySynsetVocabularySkipsItsFallbackDraws) {
  for (int skip_gram : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "skip-gram " << skip_gram);
    BuildVocabularies({{"</s>", 1, 0, {0}, {0}}, {"a", 3, 0, {0}, {0}}, {"b", 2, 0, {0}, {1}}},
                      {{kA, 2, 0, {}, {}}});
    settings.layer1_size = 4;
    settings.window = 1;
    settings.cbow = !skip_gram;
    settings.hs = 0;
    settings.negative = 3;
    settings.synset_target_usage = 2;
    BuildMatrices(9, 0.5f);
    Vocabularies v;
    v.words = {{"</s>", 0}, {"a", 1}, {"b", 2}};
    v.synsets = {{kA, 0}};
    Sentence s = MakeSentence(v, {"b", "a%&$" + kA, "b"});
    ScalarModel model = MakeModel(v, false, 1);
    const Matrices before = model.mats;
    Position(model, s, 1, s.tokens[1]);
    uint64_t rng = 1;
    TrainPositionWithRoutines(model, s, 1, rng);
    ExpectMatrices(model.mats);
    EXPECT_EQ(rng, Steps(1, 2 + 3 * (skip_gram ? 2 : 1)));
    const Matrices after = Snapshot();
    EXPECT_EQ(ChangedRows(before, after, kSyn1negconc), (std::vector<long long>{0}));
    EXPECT_TRUE(ChangedRows(before, after, kSyn1neg).empty());
  }
}

}  // namespace

}  // namespace lumora
