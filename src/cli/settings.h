#pragma once

// Reading the settings from the command line.

#include "base/settings.h"

namespace lumora {

// Position (1 or more) of the first argument equal to `str`, or -1. Fails
// with "Argument missing for %s" when that argument is the last one.
int ArgPos(const char* str, int argc, char** argv);

// Reads every option, first occurrence winning, in the fixed reading order.
Settings ReadSettings(int argc, char** argv);

// Refuses settings that no run can use, with a one-line message.
void ValidateSettings(const Settings& settings);

// The help text printed when the program is called without arguments.
void PrintHelp();

// Integer option values: leading digits, low 32 bits, sign kept.
int ParseIntOption(const char* text);
// Real option values: the usual decimal notation, rounded to 32-bit float.
float ParseRealOption(const char* text);

}  // namespace lumora
