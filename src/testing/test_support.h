#pragma once
// Helpers shared by the tests: failures caught in-process, scratch folders,
// and files and runs of the real binary for end-to-end tests.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"

namespace lumora {

namespace testing_support {

// The message of the failure that `run` throws; an empty string, and a
// failed test, when it throws none.
template <typename Run>
std::string FailureOf(Run run) {
  try {
    run();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no failure";
  return "";
}

// A fresh folder for one test's files.
inline std::string MakeTempDir() {
  char pattern[] = "/tmp/lumora_test_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) abort();
  return dir;
}

// A test with a scratch folder of its own, `dir_`.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct RunResult {
  int status = -1;     // exit status, or -1 when the process did not exit normally
  std::string output;  // everything written to standard output
};

// Runs the lumora binary with `args` in folder `dir`, standard output
// captured through a file (so the program sees a non-terminal stdout).
inline RunResult RunLumora(const std::vector<std::string>& args, const std::string& dir = ".") {
  // A capture file of its own, so that tests running at once in one folder
  // never share one.
  char capture[] = "/tmp/lumora_stdout_XXXXXX";
  int capture_fd = mkstemp(capture);
  if (capture_fd < 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fd = capture_fd;
    dup2(fd, 1);
    close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LUMORA_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(LUMORA_BINARY, argv.data());
    _exit(127);
  }
  RunResult result;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  close(capture_fd);
  result.output = ReadFile(capture);
  unlink(capture);
  return result;
}

}  // namespace testing_support

}  // namespace lumora
