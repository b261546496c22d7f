#pragma once

// The command line of lumora-query: single-dash options, one value each.

#include <string>
#include <vector>

namespace lumora::query {

enum class Action { kNone, kNeighbours, kSenses, kSimilarity, kAnalogies, kPlot };

struct QueryOptions {
  std::string vectors;
  std::string wordnet = "/usr/share/wordnet";
  int k = 10;
  unsigned kinds = 7;  // bit 1 << RowKind
  bool any_ids = false;
  bool exclude_own = true;
  bool lower = false;
  bool json = false;
  long long restrict_rows = 0;  // 0: all rows
  Action action = Action::kNone;
  std::string argument;  // of the action
  std::string svg;
};

// The options of `args` (argv without the program name), or fails with a
// one-line message naming the option.
QueryOptions ParseOptions(const std::vector<std::string>& args);

extern const char* const kHelp;

}  // namespace lumora::query
