/*
 * Checks the tag mapping against a table, then the listing and reading of corpus files written
 * into a scratch folder. The file test goes from a good folder to a malformed file and an empty
 * folder, reusing the same vectors and error string, so the order of its steps matters.
 */
#include "annotate/brown.h"

#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

TEST(Brown, TagsMapToTheTaggersTags) {
  struct Case {
    const char* brown;
    int tag;
  } cases[] = {
      {"nn", kTagNoun},     {"nns", kTagNoun},   {"np$-tl", kTagNoun}, {"nr", kTagNoun},
      {"nn-hl", kTagNoun},  {"vbd", kTagVerb},   {"bedz*", kTagVerb},  {"hvz", kTagVerb},
      {"dod", kTagVerb},    {"md", kTagModal},   {"md*", kTagModal},   {"jj", kTagAdj},
      {"jjt", kTagAdj},     {"od", kTagAdj},     {"rb", kTagAdv},      {"ql", kTagAdv},
      {"rp", kTagAdv},      {"wrb", kTagAdv},    {"*", kTagAdv},       {"at", kTagDet},
      {"abn", kTagDet},     {"wdt", kTagDet},    {"pps", kTagPron},    {"ppss+ber", kTagPron},
      {"pp$", kTagPron},    {"ex", kTagPron},    {"in", kTagAdp},      {"in-tl", kTagAdp},
      {"cc", kTagConj},     {"cs", kTagConj},    {"cd", kTagNum},      {"to", kTagParticle},
      {".", kTagPunct},     {",", kTagPunct},    {"``", kTagPunct},    {"--", kTagPunct},
      {"(-hl", kTagPunct},  {"fw-nn", kTagOther}, {"uh", kTagOther},   {"vb+ppo", kTagVerb},
  };
  // The Brown tag is printed on a mismatch, since all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(TagOfBrown(c.brown), c.tag) << c.brown;
}

class BrownFiles : public annotate_testing::TempDirTest {};

TEST_F(BrownFiles, SentencesAreReadAndFilesListedInOrder) {
  // Written before ca01, so that the sorted listing differs from the order of creation. Its six
  // lines hold two sentences; the blank ones add none, and the "\r" before the last newline counts
  // as a blank.
  annotate_testing::WriteBytes(Path("cb02"), "\n\n\tThe/at 1/2/cd mile/nn ./.\n\n\tRan/vbd\r\n");
  annotate_testing::WriteBytes(Path("ca01"), "\tA/at dog/nn\n");
  annotate_testing::WriteBytes(Path("README"), "not a corpus file\n");
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(ListBrownFiles(dir_, &files, &error)) << error;
  EXPECT_EQ(files, (std::vector<std::string>{Path("ca01"), Path("cb02")}));
  std::vector<TaggedSentence> sentences;
  ASSERT_TRUE(ReadBrownFile(Path("cb02"), &sentences, &error)) << error;
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_EQ(sentences[0].words, (std::vector<std::string>{"The", "1/2", "mile", "."}));
  EXPECT_EQ(sentences[0].tags, (std::vector<uint8_t>{kTagDet, kTagNum, kTagNoun, kTagPunct}));
  EXPECT_EQ(sentences[1].words, (std::vector<std::string>{"Ran"}));

  // Without a slash the token cannot be divided, and the message must quote it.
  annotate_testing::WriteBytes(Path("cc03"), "\tword-without-tag\n");
  EXPECT_FALSE(ReadBrownFile(Path("cc03"), &sentences, &error));
  EXPECT_NE(error.find("word-without-tag"), std::string::npos);
  std::filesystem::remove_all(dir_ + "/empty");
  std::filesystem::create_directory(dir_ + "/empty");
  // ListBrownFiles appends and fails only when the vector is empty at the end, so the two paths
  // found earlier would turn this expected failure into a success.
  files.clear();
  EXPECT_FALSE(ListBrownFiles(dir_ + "/empty", &files, &error));
}

}  // namespace

}  // namespace lumora::annotate
