#pragma once

// The command line of lumora-query: single-dash options, one value each;
// an option given twice keeps its first value, as the trainer's do.

#include <string>
#include <vector>

namespace lumora::query {

// In the order of the action options (kActionNames in options.cc).
enum class Action { kNone, kNeighbours, kSenses, kSimilarity, kAnalogies, kPlot };

struct QueryOptions {
  std::string vectors;
  std::string wordnet = "/usr/share/wordnet";
  int k = 10;
  unsigned kinds = 7;  // bit 1 << RowKind
  bool kinds_given = false;  // -kind on the command line
  bool any_ids = false;
  bool exclude_own = true;
  bool lower = false;
  bool json = false;
  long long restrict_rows = 0;  // 0: all rows
  Action action = Action::kNone;
  std::string argument;  // of the action
  std::string sense_rule;  // -senses max|avg given with -similarity; empty: none
  std::string svg;
  int threads = 0;  // of the binary loader; 0: DefaultThreads()
};

inline constexpr int kMaxThreads = 256;

// The CPUs this process may run on, at most 8: the binary loader's default.
int DefaultThreads();

// The options of `args` (argv without the program name), or fails with a
// one-line message naming the option.
QueryOptions ParseOptions(const std::vector<std::string>& args);

extern const char* const kHelp;

}  // namespace lumora::query
