#pragma once
// Helpers of the lumora-query tests: scratch folders, fixture files and runs
// of the real binaries with standard input, output and error captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lumora::query::testing {

using testing_support::MakeTempDir;
using testing_support::ReadFile;
using testing_support::WriteFile;

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

struct Row {
  std::string name;
  std::vector<float> values;
};

// The text form lumora writes: header, then "name v1 v2 ... " rows.
inline std::string TextVectors(const std::vector<Row>& rows) {
  std::string out = std::to_string(rows.size()) + " " +
                    std::to_string(rows.empty() ? 0 : rows[0].values.size()) + "\n";
  for (const Row& r : rows) {
    out += r.name + " ";
    for (float v : r.values) {
      char buffer[32];
      snprintf(buffer, sizeof buffer, "%lf ", static_cast<double>(v));
      out += buffer;
    }
    out += "\n";
  }
  return out;
}

// The binary form: header, then "name " + little-endian floats + "\n".
inline std::string BinaryVectors(const std::vector<Row>& rows) {
  std::string out = std::to_string(rows.size()) + " " +
                    std::to_string(rows.empty() ? 0 : rows[0].values.size()) + "\n";
  for (const Row& r : rows) {
    out += r.name + " ";
    out.append(reinterpret_cast<const char*>(r.values.data()), r.values.size() * sizeof(float));
    out += "\n";
  }
  return out;
}

struct RunResult {
  int status = -1;  // exit status, -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `binary` with `args` in `dir`, `input` on its standard input.
inline RunResult RunBinary(const char* binary, const std::vector<std::string>& args,
                           const std::string& input = "", const std::string& dir = ".") {
  std::vector<std::string> command{binary};
  command.insert(command.end(), args.begin(), args.end());
  testing_support::RunResult result = testing_support::RunCommand(command, dir, {}, input);
  return RunResult{result.status, std::move(result.output), std::move(result.errors)};
}

inline RunResult RunQuery(const std::vector<std::string>& args, const std::string& input = "") {
  return RunBinary(LUMORA_QUERY_BINARY, args, input);
}

// The same for a run that might block (on a FIFO): an alarm, which outlives
// the exec, ends it after `seconds`, so that a regression fails (status -1)
// rather than hangs the suite.
inline RunResult RunQueryWithin(unsigned seconds, const std::vector<std::string>& args) {
  std::vector<std::string> command{LUMORA_QUERY_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  testing_support::RunResult result = testing_support::RunCommand(command, ".", [seconds] { alarm(seconds); });
  return RunResult{result.status, std::move(result.output), std::move(result.errors)};
}

// Whether an XML parser takes the file (python3's), with its complaint.
inline bool WellFormedXml(const std::string& path, std::string* complaint) {
  std::string command = "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + path +
                        "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  complaint->clear();
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) *complaint += buffer;
  return pclose(pipe) == 0;
}

inline bool HavePython() { return system("command -v python3 >/dev/null 2>&1") == 0; }

// The lines of `text` that are not comments, split at tabs.
inline std::vector<std::vector<std::string>> TsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

inline bool WordNetInstalled() { return access("/usr/share/wordnet/data.noun", R_OK) == 0; }

}  // namespace lumora::query::testing
