#pragma once

// Reading the settings from the command line.

#include <string>
#include <vector>

#include "base/settings.h"

namespace lumora {

// Position (1 or more) of the first argument equal to `str`, or -1. Fails
// with "Argument missing for %s" when that argument is the last one.
int ArgPos(const char* str, int argc, char** argv);

// Reads every option, first occurrence winning, in the fixed reading order.
Settings ReadSettings(int argc, char** argv);

// Refuses settings that no run can use, with a one-line message.
void ValidateSettings(const Settings& settings);

// True when an argument asks for the help text: -h, -help or --help.
bool WantsHelp(int argc, char** argv);

// True when the one argument is -version or --version.
bool WantsVersion(int argc, char** argv);

// One warning line per argument that is neither an option nor an option's
// value: "lumora: unknown option -outptu, ignored; did you mean -output?".
// An unknown argument that starts with '-' is taken to carry a value, as
// every option does, so the argument after it draws no warning of its own.
std::vector<std::string> UnknownOptionWarnings(int argc, char** argv);

// The known option nearest to `name` (edit distance, letter case ignored), or
// empty when none is close.
std::string NearestOption(const std::string& name);

// The help text printed when the program is called without arguments.
void PrintHelp();
// What -h, -help and --help print after the option list: the options that
// came beside it.
void PrintMoreHelp();

// Integer option values: leading digits, low 32 bits, sign kept.
int ParseIntOption(const char* text);
// Real option values: the usual decimal notation, rounded to 32-bit float.
float ParseRealOption(const char* text);

}  // namespace lumora
