#include "annotate/tagger.h"

#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::Annotate;
using annotate_testing::Fixture;
using annotate_testing::SmallCorpus;
using annotate_testing::SmallModel;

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
  std::string error;
  ASSERT_TRUE(SaveTagger(Path("a"), SmallModel(), &error)) << error;
  TaggerModel again;
  TrainTagger(SmallCorpus(), 8, &again);
  ASSERT_TRUE(SaveTagger(Path("b"), again, &error)) << error;
  EXPECT_EQ(annotate_testing::ReadBytes(Path("a")), annotate_testing::ReadBytes(Path("b")));
  TaggerModel loaded;
  ASSERT_TRUE(LoadTagger(Path("a"), &loaded, &error)) << error;
  for (const TaggedSentence& s : SmallCorpus()) EXPECT_EQ(Tags(loaded, s.words), s.tags);
  EXPECT_FALSE(std::filesystem::exists(Path("a.partial")));
}

TEST_F(TaggerFiles, DamagedOrMissingModelIsRefused) {
  std::string error;
  ASSERT_TRUE(SaveTagger(Path("model"), SmallModel(), &error));
  std::string bytes = annotate_testing::ReadBytes(Path("model"));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", bytes.substr(0, bytes.size() - 3)},
      {"longer", bytes + "x"},
      {"other magic", "X" + bytes.substr(1)},
  };
  for (const Case& c : cases) {
    annotate_testing::WriteBytes(Path(c.name), c.bytes);
    TaggerModel model;
    EXPECT_FALSE(LoadTagger(Path(c.name), &model, &error)) << c.name;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
  TaggerModel model;
  EXPECT_FALSE(LoadTagger(Path("missing"), &model, &error));
  EXPECT_NE(error.find(Path("missing")), std::string::npos);
  EXPECT_NE(error.find("-tagger none"), std::string::npos);
}

}  // namespace

}  // namespace lumora::annotate
