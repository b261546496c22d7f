#include "annotate/tagger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Annotate;
using annotate_testing::Fixture;
using annotate_testing::SmallCorpus;
using annotate_testing::SmallModel;

// Each call starts with an empty cache, so no result depends on sentences tagged before. The views
// point into words, which outlives their use.
std::vector<uint8_t> Tags(const TaggerModel& model, const std::vector<std::string>& words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  TaggerCache cache;
  std::vector<uint8_t> tags;
  TagSentence(model, views, &cache, &tags);
  return tags;
}

TEST(Tagger, LearnsItsTrainingSentences) {
  for (const TaggedSentence& s : SmallCorpus()) EXPECT_EQ(Tags(SmallModel(), s.words), s.tags) << s.words[1];
  EXPECT_TRUE(Tags(SmallModel(), {}).empty());
}

TEST(Tagger, ScoresGiveTheTagsAndTheSecondChoice) {
  for (const TaggedSentence& s : SmallCorpus()) {
    std::vector<WordScores> words(s.words.size());
    std::vector<const WordScores*> pointers;
    for (size_t i = 0; i < words.size(); ++i) {
      ComputeWordScores(SmallModel(), s.words[i], &words[i]);
      pointers.push_back(&words[i]);
    }
    std::vector<uint8_t> tags, plain;
    std::vector<float> scores;
    TagScored(SmallModel(), pointers, &tags, &scores);
    TagScored(SmallModel(), pointers, &plain);
    EXPECT_EQ(tags, plain);
    ASSERT_EQ(scores.size(), tags.size() * kTagCount);
    for (size_t i = 0; i < tags.size(); ++i) {
      const float* own = scores.data() + i * kTagCount;
      int second = SecondTag(own, tags[i]);
      EXPECT_NE(second, tags[i]);
      for (int t = 0; t < kTagCount; ++t) {
        EXPECT_LE(own[t], own[tags[i]]) << s.words[i];
        if (t != tags[i]) EXPECT_LE(own[t], own[second]) << s.words[i];
      }
    }
  }
  const float tie[kTagCount] = {};  // the first other tag wins a tie
  EXPECT_EQ(SecondTag(tie, 0), 1);
  EXPECT_EQ(SecondTag(tie, 3), 0);
}

TEST(Tagger, CoarseTagsNameWordNetsPartsOfSpeech) {
  EXPECT_EQ(WordNetPosOfTag(kTagNoun), kNoun);
  EXPECT_EQ(WordNetPosOfTag(kTagVerb), kVerb);
  EXPECT_EQ(WordNetPosOfTag(kTagAdj), kAdj);
  EXPECT_EQ(WordNetPosOfTag(kTagAdv), kAdv);
  for (int tag : {kTagModal, kTagAdp, kTagDet, kTagPron, kTagConj, kTagNum, kTagParticle, kTagPunct, kTagOther})
    EXPECT_EQ(WordNetPosOfTag(tag), -1) << kTagNames[tag];
}

TEST(Tagger, PartOfSpeechChoosesTheSenses) {
  AnnotateOptions options;
  const TaggerModel* tagger = &SmallModel();
  // "bank" is a verb after "they" and a noun after "the", so the same word gets sense 101v here
  // and 2n in the next check.
  EXPECT_EQ(Annotate(Fixture(), "they bank on it", options, tagger), "they bank%&$wn:00000101v on it");
  EXPECT_EQ(Annotate(Fixture(), "the bank is steep", options, tagger),
            "the bank%&$wn:00000002n is steep%&$wn:00000202a");
  EXPECT_EQ(Annotate(Fixture(), "we can run fast.", options, tagger),
            "we can run%&$wn:00000105v fast.%&$wn:00000302r");
  // No verb "dog": every part of speech is tried.
  EXPECT_EQ(Annotate(Fixture(), "they dog it", options, tagger), "they dog%&$wn:00000007n it");
}

class TaggerFiles : public annotate_testing::TempDirTest {};

TEST_F(TaggerFiles, SavedModelTagsAlikeAndTrainingRepeatsExactly) {
  SaveTagger(Path("a"), SmallModel());
  TaggerModel again;
  // The 8 passes must match those of SmallModel, or the files compared below differ.
  TrainTagger(SmallCorpus(), 8, &again);
  SaveTagger(Path("b"), again);
  EXPECT_EQ(annotate_testing::ReadBytes(Path("a")), annotate_testing::ReadBytes(Path("b")));
  TaggerModel loaded;
  LoadTagger(Path("a"), &loaded);
  for (const TaggedSentence& s : SmallCorpus()) EXPECT_EQ(Tags(loaded, s.words), s.tags);
  // Just the two models: saving left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// An empty result means that the file loaded. Exceptions other than Error pass through and fail
// the test.
std::string FailureOf(const std::string& path) {
  TaggerModel model;
  try {
    LoadTagger(path, &model);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// The bytes with the float at `at` replaced.
std::string WithWeight(std::string bytes, size_t at, float weight) {
  // A byte offset in a string promises no alignment for a float, hence the copy.
  memcpy(bytes.data() + at, &weight, sizeof weight);
  return bytes;
}

// With 13 tags and 14 contexts the dense part holds 14 * 16 * 13 = 2912 floats, or 11648 bytes.
// The first key's weights thus start at 24 + 11648 + 8 = 11680, the 8 being the key itself.
TEST_F(TaggerFiles, DamagedOrMissingModelIsRefused) {
  SaveTagger(Path("model"), SmallModel());
  std::string bytes = annotate_testing::ReadBytes(Path("model"));
  // Header: magic, tag count, context count, key count; then the dense tag
  // weights, then each key and its weights.
  const size_t dense = 24, keyed = 24 + 4 * (kTagContexts * (2 + kTagContexts) * kTagCount) + 8;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "damaged or of another version"},
      {"cut short", bytes.substr(0, bytes.size() - 3), "damaged or of another version"},
      {"longer", bytes + "x", "damaged or of another version"},
      {"other magic", "X" + bytes.substr(1), "damaged or of another version"},
      // Header and size intact, weights that would poison or swamp the scores.
      {"nan tag weight", WithWeight(bytes, dense, std::nanf("")), "damaged: a weight of nan"},
      {"huge tag weight", WithWeight(bytes, dense, 1e30f), "damaged: a weight of 1e+30"},
      {"infinite word weight", WithWeight(bytes, keyed, -INFINITY), "damaged: a weight of -inf"},
      {"huge word weight", WithWeight(bytes, keyed + 4, 2e6f), "damaged: a weight of 2e+06"},
  };
  for (const Case& c : cases) {
    annotate_testing::WriteBytes(Path(c.name), c.bytes);
    std::string error = FailureOf(Path(c.name));
    // rfind from position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(error.rfind("tagger model " + Path(c.name) + " is ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A weight at the bound is a weight.
  annotate_testing::WriteBytes(Path("bound"), WithWeight(bytes, keyed, -1e6f));
  EXPECT_EQ(FailureOf(Path("bound")), "");
  std::string error = FailureOf(Path("missing"));
  EXPECT_NE(error.find(Path("missing")), std::string::npos);
  EXPECT_NE(error.find("-tagger none"), std::string::npos);
}

}  // namespace

}  // namespace lumora::annotate
