// A failure stays on standard output in its fixed form and is repeated on
// standard error when standard output is no terminal (a log file).
#include "cli/trainer_errors.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_support.h"

namespace lumora {
namespace {

using testing_support::RunLumora;
using testing_support::RunResult;

TEST(TrainerErrors, FailuresReachBothStreams) {
  const std::string dir = testing_support::MakeTempDir();
  testing_support::WriteFile(dir + "/corpus.txt", "a b\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // the fixed lines; the last one is repeated on standard error
    std::string errors;
  } cases[] = {
      // A bare text, without its prefix, on both.
      {{"-train", "corpus.txt", "-size"}, "Argument missing for -size\n", "Argument missing for -size\n"},
      {{"-train", "corpus.txt", "-window", "0"}, "ERROR: -window must be at least 1 (got 0)\n",
       "ERROR: -window must be at least 1 (got 0)\n"},
      // A message of two lines keeps both.
      {{"-train", ".", "-debug", "0"}, "Starting training using file .\nMaking a vocabulary of synsets....\nERROR: training data file not found!\n"
       ".: Is a directory\n",
       "ERROR: training data file not found!\n.: Is a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunLumora(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora
