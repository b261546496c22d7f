#pragma once

// The command line of lumora-annotate, lumora-query and the MPI options:
// "-name value" pairs, every option taking one value, the first occurrence
// of an option winning (as the trainer's options do). Values are read
// strictly (base/numbers.h). The trainer's own options keep their reading
// (cli/command_line.h).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

struct OptionList {
  std::vector<std::pair<std::string, std::string>> given;  // name, value, in command-line order
};

// Reads `args` (argv without the program name). Fails with "unknown option
// -outptu; did you mean -output?" for a name not in `names`, and with
// "-x needs a value" when the last argument has none.
OptionList ReadOptions(const std::vector<std::string>& args, const std::vector<std::string>& names);

// The value of the first occurrence of `name`, or null.
const std::string* FirstValue(const OptionList& options, std::string_view name);

// The value as a whole number within [low, high], or fails: "-window takes
// a whole number from 0 to 1000, not 'x'" (without the range when it is the
// whole of 64 bits).
long long WholeOptionValue(std::string_view name, const std::string& value, long long low, long long high);

// The value as a number within [low, high], or fails: "-context-weight takes
// a number from 0 to 1000, not 'x'".
double RealOptionValue(std::string_view name, const std::string& value, double low, double high);

// True when an argument asks for the help text: -h, -help or --help.
bool AsksForHelp(const std::vector<std::string>& args);

// The name in `names` nearest to `name` (a few edits, letter case ignored),
// or empty when none is close.
std::string NearestName(std::string_view name, const std::vector<std::string>& names);

}  // namespace lumora
