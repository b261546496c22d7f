// Result files are written whole or not at all: through a temporary file
// beside the target, renamed over it at the end.
#include "base/result_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lumora {
namespace {

using testing_support::ReadFile;
using testing_support::RunLumora;
using testing_support::RunResult;
using testing_support::WriteFile;

// Gives each test a folder of its own and removes it afterwards. Files() also lists names that
// start with a dot, so a temporary file left behind shows up in any comparison with an exact list.
class ResultFileTest : public ::testing::Test {
 public:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  // Every name in the folder and its subfolders, sorted.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
      names.push_back(entry.path().lexically_relative(dir_));
    // The directory iterator promises no order, and the tests compare with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// Follows links, so for a link it gives the bits of the file pointed to. The mask drops the file
// type and keeps the permission, set-id and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST_F(ResultFileTest, ReplacesWholeFilesKeepingLinksAndPermissions) {
  // The mode expected of a new file depends on the umask: 0666 less 022 is 0644. It is set for the
  // whole process, so the old value is put back at the end.
  mode_t mask = umask(022);
  struct Case {
    const char* what;
    std::function<void(ResultFileTest&)> before;
    const char* name;          // what the writer is given
    const char* written;       // the file that ends up with the bytes
    mode_t mode;               // its permission bits
    std::vector<std::string> files;
  } cases[] = {
      {"new file", [](ResultFileTest&) {}, "out.txt", "out.txt", 0644, {"out.txt"}},
      {"existing file keeps its bits",
       [](ResultFileTest& t) {
         // Longer than "new", so that writing over the old bytes without truncating would leave a
         // tail and fail the comparison.
         WriteFile(t.Path("out.txt"), "old contents, longer than the new ones");
         // Differs from the 0644 a new file would get, so the check can tell kept bits from
         // default ones.
         chmod(t.Path("out.txt").c_str(), 0604);
       },
       "out.txt", "out.txt", 0604, {"out.txt"}},
      {"link to a file in another folder",
       [](ResultFileTest& t) {
         std::filesystem::create_directory(t.Path("real"));
         WriteFile(t.Path("real/out.txt"), "old");
         // The link's text is relative to the folder that holds the link, not to the working
         // directory, so FollowLinks has to join it to that folder.
         symlink("real/out.txt", t.Path("link").c_str());
       },
       "link", "real/out.txt", 0644, {"link", "real", "real/out.txt"}},
      {"dangling link",
       [](ResultFileTest& t) {
         std::filesystem::create_directory(t.Path("real"));
         // The link's target does not exist yet; the folder does, which is enough for the
         // temporary file and the rename.
         symlink("real/new.txt", t.Path("link").c_str());
       },
       "link", "real/new.txt", 0644, {"link", "real", "real/new.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so it is emptied first; otherwise files of an earlier case would
    // appear in the exact listing below.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    c.before(*this);
    ResultFile out;
    ASSERT_TRUE(OpenResultFile(&out, Path(c.name).c_str()));
    fputs("new", out.file);
    // Nothing under the final name changes before the commit.
    if (std::string(c.what) == "existing file keeps its bits")
      EXPECT_EQ(ReadFile(Path("out.txt")), "old contents, longer than the new ones");
    ASSERT_TRUE(CommitResultFile(&out));
    EXPECT_EQ(ReadFile(Path(c.written)), "new");
    EXPECT_EQ(ModeOf(Path(c.written)), c.mode);
    EXPECT_EQ(Files(), c.files);
    // A rename over the link's own name would have put a regular file in its place.
    if (std::string(c.name) == "link") EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  }
  umask(mask);
}

TEST_F(ResultFileTest, AbandonedWriteLeavesTheEarlierFile) {
  WriteFile(Path("out.txt"), "good");
  ResultFile out;
  ASSERT_TRUE(OpenResultFile(&out, Path("out.txt").c_str()));
  fputs("partial", out.file);
  // The temporary file exists from the open on, beside the target, whether or not its bytes have
  // been flushed yet.
  EXPECT_EQ(Files().size(), 2u);  // the target and the temporary file
  AbandonResultFile(&out);
  EXPECT_EQ(ReadFile(Path("out.txt")), "good");
  // The exact list shows that the temporary file is gone, which the contents of the target alone
  // would not.
  EXPECT_EQ(Files(), std::vector<std::string>{"out.txt"});
}

TEST_F(ResultFileTest, UncreatableFolderReportsTheReason) {
  ResultFile out;
  errno = 0;
  EXPECT_FALSE(OpenResultFile(&out, Path("no/such/out.txt").c_str()));
  // The missing folder makes creating the temporary file fail, and that errno must reach the
  // caller unchanged.
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ResultFileTest, DevicesAreWrittenInPlace) {
  ResultFile out;
  ASSERT_TRUE(OpenResultFile(&out, "/dev/null"));
  // An empty `temp` is what makes the commit skip the sync and the rename and only flush and
  // close.
  EXPECT_TRUE(out.temp.empty());
  fputs("discarded", out.file);
  EXPECT_TRUE(CommitResultFile(&out));
  struct stat status;
  ASSERT_EQ(stat("/dev/null", &status), 0);
  // Still a character device: the commit did not put a regular file under its name.
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// A run whose result cannot be written in full (here: a file size limit,
// as a full disk would) keeps the earlier result and leaves no temporary
// file behind.
TEST_F(ResultFileTest, LateWriteFailureKeepsTheEarlierResult) {
  std::string corpus;
  // Makes 400 words, ten to a line, from 200 different ones, each appearing twice.
  for (int i = 0; i < 400; i++) corpus += "word" + std::to_string(i % 200) + (i % 10 == 9 ? "\n" : " ");
  WriteFile(Path("corpus.txt"), corpus);
  const std::vector<std::string> common = {"-train", "corpus.txt", "-min-count", "1", "-size", "20",
                                           "-threads", "1", "-iter", "1", "-debug", "0"};
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string message;
  } cases[] = {
      {{"-output", "vectors.txt"}, "vectors.txt", "ERROR: cannot write the output file vectors.txt: File too large\n"},
      {{"-output", "vectors.bin", "-binary", "1"}, "vectors.bin",
       "ERROR: cannot write the output file vectors.bin: File too large\n"},
      {{"-save-vocab", "vocab.txt"}, "vocab.txt",
       "ERROR: cannot write the vocabulary file vocab.txt: File too large\n"},
  };
  // Larger than the 1500-byte limit and of one repeated letter, so an earlier result that was
  // truncated or partly overwritten would not compare equal.
  const std::string earlier(5000, 'g');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(Path(c.file), earlier);
    std::vector<std::string> args = common;
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunLumora(args, dir_, [] {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      // The soft and hard limits are both 1500 bytes, less than any of these results needs.
      struct rlimit limit = {1500, 1500};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n" + c.message);
    EXPECT_EQ(ReadFile(Path(c.file)), earlier);
    // Only the corpus and the earlier result may remain; a stray temporary file would add a third
    // name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"corpus.txt", c.file}));
    // Removed so that the next run has to create the file itself and its size check cannot pass on
    // the old 5000 bytes.
    unlink(Path(c.file).c_str());
    // Without the limit the same run succeeds.
    EXPECT_EQ(RunLumora(args, dir_).status, 0);
    // Proves that the full result is larger than the limit, so the failure above did come from a
    // write cut short.
    EXPECT_GT(ReadFile(Path(c.file)).size(), 1500u);
    unlink(Path(c.file).c_str());
  }
}

}  // namespace
}  // namespace lumora
