/*
 * Runs the file checks against real files, links, FIFOs and folders in a temporary directory that
 * is made for each test and removed after it. Refusals are compared as whole printed lines through
 * FailureOf, prefix and line feed included, so a change of wording in the checks fails here. A
 * check called outside an EXPECT must pass, as an Error it throws fails the test.
 */
#include "base/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error.h"
#include "testing/test_support.h"

namespace lumora {
namespace {

using testing_support::FailureOf;
using testing_support::WriteFile;

class FileChecks : public ::testing::Test {
 public:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  // Removes the links themselves, not what they point to, so the dangling one does no harm.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileChecks, SameFileSeesThroughLinksAndNamesNotYetTaken) {
  WriteFile(Path("a"), "x");
  ASSERT_EQ(symlink(Path("a").c_str(), Path("soft").c_str()), 0);
  ASSERT_EQ(link(Path("a").c_str(), Path("hard").c_str()), 0);
  // Its target does not exist at this point, and must not until the comparisons are done.
  ASSERT_EQ(symlink(Path("new").c_str(), Path("dangling").c_str()), 0);
  // The folder has to exist for "sub/../a" to resolve at all.
  std::filesystem::create_directory(Path("sub"));
  EXPECT_TRUE(SameFile(Path("a"), Path("soft")));
  EXPECT_TRUE(SameFile(Path("a"), Path("hard")));
  EXPECT_TRUE(SameFile(Path("a"), Path("sub/../a")));
  EXPECT_TRUE(SameFile(Path("dangling"), Path("new")));  // a write through the link creates "new"
  EXPECT_TRUE(SameFile(Path("new"), Path("sub/../new")));
  EXPECT_FALSE(SameFile(Path("a"), Path("new")));
  // Both names share a folder and neither is taken, so only the last component tells them apart.
  EXPECT_FALSE(SameFile(Path("new"), Path("other")));
}

TEST_F(FileChecks, CompressionIsToldByMagicBytes) {
  // Heads that hold a NUL are given with their length, as a plain literal would end there. In
  // "BZh91AY&SY" the 9 is the block size digit and "1AY&SY" the six bytes of the block magic; "BZh
  // is a word" has a space where the digit should be.
  struct Case {
    std::string head;
    Compression expected;
  } cases[] = {
      {std::string("\x1f\x8b\x08\x00", 4), Compression::kGzip},
      {std::string("BZh91AY&SY", 10), Compression::kBzip2},
      {"BZh is a word", Compression::kNone},
      {std::string("\xfd" "7zXZ\0\0", 7), Compression::kXz},
      {std::string("\x28\xb5\x2f\xfd\x00", 5), Compression::kZstd},
      {"plain text", Compression::kNone},
      {"", Compression::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectCompression(c.head.data(), c.head.size()), c.expected) << c.head;
    // The same bytes go through a file as well, which also covers opening and reading; the empty
    // head gives a read of length 0.
    WriteFile(Path("f"), c.head);
    EXPECT_EQ(CompressionOfFile(Path("f")), c.expected) << c.head;
  }
}

TEST_F(FileChecks, InputsMustBeReadableFilesAndStreamsOnlyWhereAllowed) {
  WriteFile(Path("text"), "x\n");
  // Nothing ever opens the other end, so a check that opened this FIFO in the ordinary blocking
  // way would hang the test.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  CheckInputFile(Path("text"), "input", false);
  CheckInputFile(Path("fifo"), "input", true);
  EXPECT_EQ(FailureOf([&] { CheckInputFile(Path("fifo"), "input", false); }),
            "ERROR: the input " + Path("fifo") + " is not a regular file (a pipe, FIFO or device)\n");
  EXPECT_EQ(FailureOf([&] { CheckInputFile(Path("folder"), "input", false); }),
            "ERROR: the input " + Path("folder") + " is a folder\n");
  EXPECT_EQ(FailureOf([&] { CheckInputFile(Path("none"), "input", false); }),
            "ERROR: cannot read the input " + Path("none") + ": No such file or directory\n");
  // A name is echoed with its control bytes escaped, never raw to the terminal.
  EXPECT_EQ(FailureOf([&] { CheckInputFile(Path("\x1b[2J"), "input", false); }),
            "ERROR: cannot read the input " + Path("\\x1b[2J") + ": No such file or directory\n");
  // The missing folder is part of the name, so the message shows the control byte twice, and both
  // must be escaped.
  EXPECT_EQ(FailureOf([&] { CheckCreatable(Path("no\x07/out"), "output"); }),
            "ERROR: cannot create the output " + Path("no\\x07/out") + ": folder " + Path("no\\x07") +
                " does not exist\n");
}

TEST_F(FileChecks, AWrittenFileMayNotBeAnotherFileOfTheRun) {
  WriteFile(Path("model"), "m");
  ASSERT_EQ(symlink(Path("model").c_str(), Path("link").c_str()), 0);
  // The output is named through a link, so comparing the two paths as text would miss the clash.
  std::vector<NamedFile> files = {{"-output", Path("link"), true}, {"-tagger", Path("model"), false}};
  EXPECT_EQ(FailureOf([&] { CheckWrittenFilesDistinct(files); }),
            "ERROR: -output " + Path("link") + " and -tagger " + Path("model") +
                " are the same file: the result would overwrite what the run reads\n");
  // No file of this name exists, so it is identified by its folder and last component and cannot
  // match the existing model.
  files[0].path = Path("other");
  CheckWrittenFilesDistinct(files);
}

}  // namespace
}  // namespace lumora
