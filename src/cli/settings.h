#pragma once

#include <string>
#include <vector>

namespace lumora {

// Process-wide settings and run-wide state. Settings are written by the
// command line reader before anything else runs and only read afterwards,
// except `alpha`, which the training workers lower as they go.

constexpr int TOKEN_BUFFER_SIZE = 400;

extern long long layer1_size;
extern char train_file[TOKEN_BUFFER_SIZE];
extern char save_vocab_file[TOKEN_BUFFER_SIZE];
extern char read_vocab_file[TOKEN_BUFFER_SIZE];
extern char output_file[TOKEN_BUFFER_SIZE];
extern int debug_mode;
extern int binary;
extern int cbow;
extern float alpha;
extern int window;
extern float sample;
extern int hs;
extern int negative;
extern int num_threads;
extern long long iter;
extern int min_count;
extern long long classes;
extern int synset_target_usage;
extern int synset_input_usage;
extern int senses;
extern int update;

extern long long vocab_max_size;
extern long long synsets_vocab_max_size;
extern int min_reduce;
extern int syn_min_reduce;
constexpr int vocab_hash_size = 30000000;
constexpr int synsets_vocab_hash_size = 30000000;
constexpr int table_size = 100000000;

extern long long train_words;
extern long long train_synsets;
extern long long file_size;
extern float starting_alpha;
extern long long start;
extern long long word_count_actual;

// Position (1 or more) of the first argument equal to `str`, or -1. Stops the
// process with "Argument missing for %s" when that argument is the last one.
int ArgPos(const char* str, int argc, char** argv);

// Restores every setting and run-wide value to its default.
void ResetSettings();

// Reads every option, first occurrence winning, in the fixed reading order.
void ReadSettings(int argc, char** argv);

// Refuses settings that no run can use, with a one-line message and exit 1.
void ValidateSettings();

// True when an argument asks for the help text: -h, -help or --help.
bool WantsHelp(int argc, char** argv);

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

// Integer option values: leading digits, low 32 bits, sign kept.
int ParseIntOption(const char* text);
// Real option values: the usual decimal notation, rounded to 32-bit float.
float ParseRealOption(const char* text);

}  // namespace lumora
