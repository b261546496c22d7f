#include "wordnet/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testing/test_support.h"

namespace lumora::wordnet {
namespace {

using testing_support::MessageOf;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The files that the eager load reads: every one of them.
const char* const kFiles[] = {"data.noun",  "data.verb",  "data.adj",  "data.adv", "index.noun",
                              "index.verb", "index.adj",  "index.adv", "cntlist.rev", "noun.exc",
                              "verb.exc",   "adj.exc",    "adv.exc"};

// A copy of the small database in a scratch folder.
class WordNetFiles : public testing_support::ScratchDirTest {
 protected:
  // The base goes first because the copies land in dir_, and copy_file does not create a missing
  // target folder.
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const auto& entry : std::filesystem::directory_iterator(LUMORA_WORDNET_FIXTURE))
      std::filesystem::copy_file(entry.path(), Path(entry.path().filename().string()));
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Each call loads into a fresh WordNet, so nothing left by a load that stopped halfway reaches
  // the next one.
  std::string LoadFailure() {
    WordNet wn;
    return MessageOf([&] { LoadDatabase(dir_, &wn); });
  }
};

TEST_F(WordNetFiles, TheFixtureLoads) {
  WordNet wn;
  LoadDatabase(dir_, &wn);
  EXPECT_FALSE(wn.synsets.empty());
  for (int pos = 0; pos < kPosCount; ++pos) EXPECT_GT(wn.exceptions[pos].size(), 0u) << kPosFileName[pos];
}

TEST_F(WordNetFiles, MissingFileIsNamedWithThePackage) {
  // One file of each kind: index, data, exception list and tag counts.
  for (const char* name : {"index.noun", "data.adv", "verb.exc", "cntlist.rev"}) {
    SCOPED_TRACE(name);
    std::string saved = ReadFile(Path(name));
    std::filesystem::remove(Path(name));
    EXPECT_EQ(LoadFailure(), "cannot read WordNet file " + Path(name) +
                                 " (install the Debian package wordnet-base, or name the database folder with -wordnet)");
    WriteFile(Path(name), saved);
  }
}

// Each file emptied, replaced by bytes of no text, or with a line of one
// word in its middle is refused by its own name and the line at fault.
TEST_F(WordNetFiles, EveryFileIsRefusedEmptyGarbledOrWithABadLine) {
  const std::string garbled("\x93\x01\xfe garbage\x07\n\xff\xfe\x00\x1b", 13);
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    std::string saved = ReadFile(Path(name));
    ASSERT_FALSE(saved.empty());
    size_t lines = std::count(saved.begin(), saved.end(), '\n');
    size_t keep = (lines + 1) / 2;  // lines before the bad one
    size_t cut = 0;
    for (size_t i = 0; i < keep; ++i) cut = saved.find('\n', cut) + 1;
    struct Case {
      std::string contents, expected;
    } cases[] = {
        {"", "empty WordNet file " + Path(name)},
        {garbled, "malformed WordNet file " + Path(name) + " at line 1"},
        {saved.substr(0, cut) + "garbage\n" + saved.substr(cut),
         "malformed WordNet file " + Path(name) + " at line " + std::to_string(keep + 1)},
    };
    for (const Case& c : cases) {
      WriteFile(Path(name), c.contents);
      std::string failure = LoadFailure();
      // Only the beginning is compared, which leaves the loader free to add a reason after the
      // line number.
      EXPECT_EQ(failure.substr(0, c.expected.size()), c.expected) << failure;
      EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
    }
    WriteFile(Path(name), saved);
  }
  // This load is not wrapped in MessageOf, so it throws out of the test if some file was not
  // restored properly.
  WordNet restored;
  LoadDatabase(dir_, &restored);
}

TEST_F(WordNetFiles, MalformedLinesAreNamedByFileAndLine) {
  struct Case {
    const char* file;
    const char* append;
    const char* expected;
  } cases[] = {
      {"data.noun", "00000099 05 n 01 cat 0 001 @ 00000098 n 0000 | points nowhere\n", "data.noun at line 24"},
      {"data.noun", "00000007 05 n 01 dog 0 000 | listed twice\n", "twice"},
      {"index.noun", "cat n 1 0 1 0 00000098\n", "index.noun at line 25"},
      {"index.verb", "cat v two 0 1 0 00000101\n", "index.verb at line 11"},
      {"index.verb", "cat n 1 0 1 0 00000101\n", "index.verb at line 11"},  // a noun among the verbs
      {"cntlist.rev", "bank 1 5\n", "cntlist.rev at line 13"},
      {"verb.exc", "ran\n", "verb.exc at line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.append);
    std::string saved = ReadFile(Path(c.file));
    WriteFile(Path(c.file), saved + c.append);
    std::string failure = LoadFailure();
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    WriteFile(Path(c.file), saved);
  }
  WordNet wn;
  LoadDatabase(dir_, &wn);
}

TEST_F(WordNetFiles, OfSeveralFaultsTheOneFirstInReadingOrderIsNamed) {
  // The data files and the lemma files are read at once: the message is
  // still the one a reading file by file meets first.
  struct Fault {
    const char* file;
    const char* append;
  };
  const Fault unknown_offset{"index.verb", "cat v 1 0 1 0 00000098\n"};
  const Fault bad_count{"cntlist.rev", "bank 1 5\n"};
  const Fault bad_data{"data.adv", "garbage\n"};
  struct Case {
    std::vector<Fault> faults;
    const char* expected;
  } cases[] = {
      {{unknown_offset, bad_count}, "index.verb at line 11: missing or unknown synset offset"},
      {{bad_count, bad_data}, "data.adv at line"},
      {{unknown_offset, bad_data}, "data.adv at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> saved;
    for (const Fault& f : c.faults) {
      saved.push_back(ReadFile(Path(f.file)));
      WriteFile(Path(f.file), saved.back() + f.append);
    }
    std::string failure = LoadFailure();
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    for (size_t i = 0; i < c.faults.size(); ++i) WriteFile(Path(c.faults[i].file), saved[i]);
  }
}

}  // namespace
}  // namespace lumora::wordnet
