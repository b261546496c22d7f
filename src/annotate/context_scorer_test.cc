#include "annotate/context_scorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "annotate/test_support.h"
#include "base/error.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Fixture;
using annotate_testing::WriteBytes;

using annotate_testing::ContextModelFile;
using annotate_testing::ContextModelRows;
using annotate_testing::ModelRow;

class ContextScorer : public annotate_testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteBytes(Path("in.txt"), ContextModelFile(ContextModelRows(), false, false));
    WriteBytes(Path("out.txt"), ContextModelFile(ContextModelRows(), true, false));
    LoadContextModel(Fixture(), Path("in.txt"), Path("out.txt"), &model_);
    scoring_.model = &model_;
  }
  std::string Annotate(std::string_view line, AnnotatorScratch* scratch) {
    Annotator annotator{&Fixture(), nullptr, {}, &scoring_};
    annotator.options.mode = SenseMode::kContext;
    std::string out;
    AnnotateLine(annotator, line, scratch, &out);
    return out;
  }
  ContextModel model_;
  ContextScoring scoring_;
};

double LogSigmoid(double x) { return -std::log1p(std::exp(-x)); }

TEST_F(ContextScorer, TextAndBinaryFilesGiveTheSameRows) {
  WriteBytes(Path("in.bin"), ContextModelFile(ContextModelRows(), false, true));
  WriteBytes(Path("out.bin"), ContextModelFile(ContextModelRows(), true, true));
  ContextModel binary;
  LoadContextModel(Fixture(), Path("in.bin"), Path("out.txt"), &binary);
  EXPECT_EQ(binary.word_rows, model_.word_rows);
  EXPECT_EQ(binary.synset_rows, model_.synset_rows);
  LoadContextModel(Fixture(), Path("in.txt"), Path("out.bin"), &binary);
  EXPECT_EQ(binary.synset_rows, model_.synset_rows);
  // Rows padded to whole lanes; words and synsets apart.
  EXPECT_EQ(model_.stride, kContextLanes);
  EXPECT_EQ(model_.word_index.size(), 6u);
  EXPECT_EQ(model_.synset_rows.size(), 2u * kContextLanes);
}

TEST_F(ContextScorer, FilesOfDifferentRunsOrWithoutSynsetsAreRefused) {
  std::vector<ModelRow> renamed = ContextModelRows(), narrower,
                        words_only(ContextModelRows().begin(), ContextModelRows().end() - 2);
  renamed[1].name = "rivers";
  for (ModelRow r : ContextModelRows()) narrower.push_back({r.name, {r.in[0]}, {r.out[0]}});
  WriteBytes(Path("renamed"), ContextModelFile(renamed, true, false));
  WriteBytes(Path("narrower"), ContextModelFile(narrower, true, false));
  WriteBytes(Path("words_in"), ContextModelFile(words_only, false, false));
  WriteBytes(Path("words_out"), ContextModelFile(words_only, true, false));
  WriteBytes(Path("bad"), "2 2\nriver 1 x\n");
  struct Case {
    std::string in, out, message;
  } cases[] = {
      {Path("in.txt"), Path("renamed"), "does not match -vectors"},
      {Path("in.txt"), Path("narrower"), "(8 rows of 1 values) does not match -vectors " + Path("in.txt") + " (8 rows of 2)"},
      {Path("words_in"), Path("words_out"), "has no row of a WordNet synset"},
      {Path("missing"), Path("out.txt"), "-vectors: "},
      {Path("in.txt"), Path("bad"), "-output-rows: " + Path("bad") + ": line 2: value 2 is not a number"},
  };
  for (const Case& c : cases) {
    ContextModel model;
    try {
      LoadContextModel(Fixture(), c.in, c.out, &model);
      ADD_FAILURE() << "loaded: " << c.message;
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST_F(ContextScorer, ScoresAreMeanLogSigmoidsWithUntrainedCandidatesAtTheMean) {
  const WordNet& wn = Fixture();
  auto candidate = [&](const char* id) {
    for (uint32_t s = 0; s < wn.synsets.size(); ++s)
      if (memcmp(wn.synsets[s].id, id, kSynsetIdLength) == 0) return Candidate{s, 0, {}, 0, 0};
    abort();
  };
  const Candidate c[] = {candidate("wn:00000001n"), candidate("wn:00000002n"), candidate("wn:00000101v")};
  int32_t river = model_.word_index.at("river"), money = model_.word_index.at("money");
  struct Case {
    std::vector<int32_t> context;
    double land, institution;
  } cases[] = {
      {{river}, LogSigmoid(4), LogSigmoid(-4)},
      {{river, -1, money}, (LogSigmoid(4) + LogSigmoid(-4)) / 2, (LogSigmoid(-4) + LogSigmoid(4)) / 2},
      {{river, river, money}, (2 * LogSigmoid(4) + LogSigmoid(-4)) / 3, (2 * LogSigmoid(-4) + LogSigmoid(4)) / 3},
  };
  std::vector<double> scores;
  for (const Case& k : cases) {
    ContextScores(model_, Candidates(c, 3), k.context, &scores);
    EXPECT_NEAR(scores[0], k.land, 1e-6);
    EXPECT_NEAR(scores[1], k.institution, 1e-6);
    EXPECT_NEAR(scores[2], (k.land + k.institution) / 2, 1e-6);  // the verb: no row
  }
  for (std::vector<int32_t> nothing : {std::vector<int32_t>{}, {-1, -1}}) {
    ContextScores(model_, Candidates(c, 3), nothing, &scores);
    EXPECT_EQ(scores, std::vector<double>(3, 0.0));
  }
  // A list without any trained candidate is not told apart either.
  ContextScores(model_, Candidates(c + 2, 1), {river}, &scores);
  EXPECT_EQ(scores, std::vector<double>(1, 0.0));
}

TEST_F(ContextScorer, EachSenseWinsInItsOwnContext) {
  AnnotatorScratch scratch;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"bank", "bank%&$wn:00000002n"},  // no context: the prior
      {"the river bank", "the river%&$wn:00000005n bank%&$wn:00000001n"},
      {"Water by the BANK.", "Water by the BANK.%&$wn:00000001n"},
      {"cash at the bank", "cash at the bank%&$wn:00000002n"},
      {"river far far far far far bank", "river%&$wn:00000005n far far far far far bank%&$wn:00000002n"},  // out of reach
  };
  for (const Case& c : cases) EXPECT_EQ(Annotate(c.in, &scratch), c.out) << c.in;
}

TEST_F(ContextScorer, ContextModeWithoutAModelFails) {
  Annotator annotator{&Fixture(), nullptr, {}, nullptr};
  annotator.options.mode = SenseMode::kContext;
  AnnotatorScratch scratch;
  std::string out;
  EXPECT_THROW(AnnotateLine(annotator, "river bank", &scratch, &out), Error);
}

TEST_F(ContextScorer, CountedPosteriorsMoveThePriorOfTheWordsTheCorpusUses) {
  SenseTally tally;
  scoring_.tally = &tally;
  {
    AnnotatorScratch scratch;
    for (int i = 0; i < 8; ++i) Annotate("river bank", &scratch);
    Annotate("bank", &scratch);
  }  // the scratch's sums reach the tally when it goes
  scoring_.tally = nullptr;
  // Every occurrence adds one in all over the list's candidates.
  double total = 0;
  for (auto& [key, sum] : tally.sums) total += sum / kSenseSumOne;
  EXPECT_NEAR(total, 9, 1e-6);
  AnnotatorScratch scratch;
  scoring_.sums = &tally.sums;
  scoring_.adapt_weight = 1;
  EXPECT_EQ(Annotate("bank", &scratch), "bank%&$wn:00000001n");
  // WordNet's counts outweigh a few occurrences at a high weight.
  scoring_.adapt_weight = 1000;
  EXPECT_EQ(Annotate("bank", &scratch), "bank%&$wn:00000002n");
}

TEST_F(ContextScorer, VotesGoToTheSenseTheContextAloneScoresBest) {
  auto votes_of = [&](const std::vector<std::string>& lines) {
    SenseTally tally;
    scoring_.tally = &tally;
    scoring_.tally_kind = TallyKind::kVotes;
    {
      AnnotatorScratch scratch;
      for (const std::string& line : lines) Annotate(line, &scratch);
    }
    scoring_.tally = nullptr;
    return std::move(tally.sums);
  };
  // A token without context words does not vote; each vote is one, and one
  // more goes to the list's count of voting tokens. (The river is
  // unambiguous and votes nowhere.)
  std::vector<std::string> rivers(8, "river bank");
  rivers.push_back("bank");
  rivers.push_back("cash at the bank");
  SenseSums input = votes_of(rivers);
  std::vector<uint64_t> counted;
  for (auto& [key, sum] : input) counted.push_back(sum / uint64_t(kSenseSumOne));
  std::sort(counted.begin(), counted.end());
  EXPECT_EQ(counted, (std::vector<uint64_t>{1, 8, 9}));
  // Against a text whose contexts choose the institution, the input's land
  // gains enough to win without context; against the input itself nothing
  // moves.
  SenseSums money = votes_of(std::vector<std::string>(8, "cash at the bank"));
  AnnotatorScratch scratch;
  scoring_.input_votes = &input;
  for (auto [reference, expected] : {std::pair{&money, "bank%&$wn:00000001n"}, {&input, "bank%&$wn:00000002n"}}) {
    scoring_.reference_votes = reference;
    EXPECT_EQ(Annotate("bank", &scratch), expected);
  }
}

TEST_F(ContextScorer, PriorsMixWordNetsCountsWithTheCorpusSums) {
  const Candidate c[] = {{0, 5, {}, 0, 0}, {1, 1, {}, 0, 0}};
  const Candidates list(c, 2);
  SenseSums sums;
  struct Case {
    const SenseSums* sums;
    double weight, first;  // the first candidate's prior; the other has the rest
  } cases[] = {
      {nullptr, 2, 6.0 / 8},  // WordNet's, add-one smoothed
      {&sums, 2, 6.0 / 8},    // nothing counted for this list
  };
  std::vector<double> priors;
  for (const Case& k : cases) {
    scoring_.sums = k.sums;
    scoring_.adapt_weight = k.weight;
    LogPriors(scoring_, list, &priors);
    EXPECT_NEAR(std::exp(priors[0]), k.first, 1e-12);
    EXPECT_NEAR(std::exp(priors[1]), 1 - k.first, 1e-12);
  }
  // (weight * WordNet's + sum) / (weight + the list's sum)
  sums[SenseSumKey(list, 0)] = uint64_t(kSenseSumOne);
  sums[SenseSumKey(list, 1)] = 3 * uint64_t(kSenseSumOne);
  scoring_.sums = &sums;
  LogPriors(scoring_, list, &priors);
  EXPECT_NEAR(std::exp(priors[0]), (2 * 0.75 + 1) / 6, 1e-12);
  EXPECT_NEAR(std::exp(priors[1]), (2 * 0.25 + 3) / 6, 1e-12);
  // A reference: each candidate's log prior gains reference_weight * log of
  // its add-one share of the input's votes over its share of the
  // reference's, the count of voting tokens under index 2.
  SenseSums input, reference;
  const uint64_t one = uint64_t(kSenseSumOne);
  input[SenseSumKey(list, 0)] = 3 * one;
  input[SenseSumKey(list, 1)] = 1 * one;
  input[SenseSumKey(list, 2)] = 4 * one;
  reference[SenseSumKey(list, 0)] = 1 * one;
  reference[SenseSumKey(list, 1)] = 5 * one;
  reference[SenseSumKey(list, 2)] = 6 * one;
  scoring_.sums = nullptr;
  scoring_.input_votes = &input;
  scoring_.reference_votes = &reference;
  scoring_.reference_weight = 2;
  LogPriors(scoring_, list, &priors);
  double first = std::log(0.75) + 2 * (std::log(4.0 / 6) - std::log(2.0 / 8)),
         second = std::log(0.25) + 2 * (std::log(2.0 / 6) - std::log(6.0 / 8));
  EXPECT_NEAR(std::exp(priors[0]), std::exp(first) / (std::exp(first) + std::exp(second)), 1e-12);
  EXPECT_NEAR(std::exp(priors[0]) + std::exp(priors[1]), 1, 1e-12);
  // Equal shares, or a list that neither text showed, keep the prior.
  for (const SenseSums* other : {&input, &sums}) {
    scoring_.reference_votes = other;
    scoring_.input_votes = other;
    LogPriors(scoring_, list, &priors);
    EXPECT_NEAR(std::exp(priors[0]), 0.75, 1e-12);
  }
  // The key is the list's: the same synsets in another order are another list.
  const Candidate swapped[] = {c[1], c[0]};
  EXPECT_NE(SenseSumKey(Candidates(swapped, 2), 0), SenseSumKey(list, 1));
}

}  // namespace

}  // namespace lumora::annotate
