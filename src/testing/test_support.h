#pragma once
// Helpers shared by the tests: failures caught in-process, scratch folders,
// and files and runs of the real binary for end-to-end tests.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"

namespace lumora {

namespace testing_support {

// The message of the failure that `run` throws (without any program's
// prefix); an empty string, and a failed test, when it throws none.
template <typename Run>
std::string MessageOf(Run run) {
  try {
    run();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no failure";
  return "";
}

// The line(s) the trainer prints for the failure that `run` throws.
template <typename Run>
std::string FailureOf(Run run) {
  try {
    run();
  } catch (const Error& error) {
    return ErrorLine(error, TrainerVoice());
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

// Cosine of the angle between two vectors of one length.
inline double Cosine(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t j = 0; j < a.size(); j++) {
    ab += a[j] * b[j];
    aa += a[j] * a[j];
    bb += b[j] * b[j];
  }
  return ab / std::sqrt(aa * bb);
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct RunResult {
  int status = -1;     // exit status, or -1 when the process did not exit normally
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs the program `command[0]` with the arguments that follow in folder
// `dir`, `input` on its standard input and standard output and standard
// error captured, all through files (so the program sees non-terminal
// streams). `in_child` runs in the child just before the program starts.
inline RunResult RunCommand(const std::vector<std::string>& command, const std::string& dir = ".",
                            const std::function<void()>& in_child = {}, const std::string& input = "") {
  // Capture files of its own, so that tests running at once in one folder
  // never share one.
  char capture[] = "/tmp/lumora_stdout_XXXXXX";
  char error_capture[] = "/tmp/lumora_stderr_XXXXXX";
  char input_file[] = "/tmp/lumora_stdin_XXXXXX";
  int capture_fd = mkstemp(capture);
  int error_fd = mkstemp(error_capture);
  int input_fd = mkstemp(input_file);
  if (capture_fd < 0 || error_fd < 0 || input_fd < 0) abort();
  if (write(input_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) abort();
  lseek(input_fd, 0, SEEK_SET);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(input_fd, 0);
    dup2(capture_fd, 1);
    dup2(error_fd, 2);
    close(input_fd);
    close(capture_fd);
    close(error_fd);
    if (in_child) in_child();
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  close(input_fd);
  close(capture_fd);
  close(error_fd);
  result.output = ReadFile(capture);
  result.errors = ReadFile(error_capture);
  unlink(input_file);
  unlink(capture);
  unlink(error_capture);
  // A sanitizer report or a crash belongs in the test's log.
  if (result.status != 0 && result.status != 1) fputs(result.errors.c_str(), stderr);
  return result;
}

// Runs the lumora binary with `args` in folder `dir` (see RunCommand).
inline RunResult RunLumora(const std::vector<std::string>& args, const std::string& dir = ".",
                           const std::function<void()>& in_child = {}) {
  std::vector<std::string> command = {LUMORA_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, dir, in_child);
}

}  // namespace testing_support

}  // namespace lumora
