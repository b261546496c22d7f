#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/option_reader.h"
#include "vocab/tokens.h"

namespace lumora {

// The search stops at the first match, so in "-size 50 -size" the valueless repeat is never
// reached. Because a match in last place fails, a caller that gets a positive position can read
// argv[position + 1].
int ArgPos(const char* str, int argc, char** argv) {
  for (int a = 1; a < argc; a++) {
    if (strcmp(str, argv[a]) != 0) continue;
    if (a == argc - 1) FailBare("Argument missing for %s", str);
    return a;
  }
  return -1;
}

// Never fails: reading stops at the first character that is not a digit, so "1e3" gives 1, and
// text without leading digits gives 0.
int ParseIntOption(const char* text) {
  // isspace is only defined for unsigned char values and EOF, so bytes above 127 must not reach it
  // as negative chars.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isspace(*p)) p++;
  bool negative_value = false;
  if (*p == '+' || *p == '-') negative_value = *p++ == '-';
  // Accumulate modulo 2^64: the low 32 bits come out right however long the
  // digit string is.
  unsigned long long value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  // Negating while still unsigned wraps instead of overflowing. "-4294967297" is -(2^32 + 1),
  // whose low 32 bits are all ones, so the result is -1.
  if (negative_value) value = 0 - value;
  return static_cast<int>(static_cast<unsigned int>(value));
}

// Text that is no number gives 0, and trailing characters are ignored. "nan" is accepted and
// "1e39", too large for a float, ends up as infinity; for -alpha, ValidateSettings turns both
// away.
float ParseRealOption(const char* text) { return static_cast<float>(strtod(text, nullptr)); }

// The limit leaves one byte of kTokenBufferSize for a terminating zero, so a name of exactly that
// length is already refused. The option's name is passed in only for the message.
static void CopyFileName(std::string& setting, const char* option, const char* value) {
  size_t length = strlen(value);
  if (length >= kTokenBufferSize)
    Fail("the file name given to %s is %zu bytes long; at most %d are allowed", option, length,
         kTokenBufferSize - 1);
  setting = value;
}

// The order of options on the command line doesn't matter for the result, but the order of the
// look-ups here does: it decides which missing value or overlong file name is reported first.
Settings ReadSettings(int argc, char** argv) {
  Settings s;
  int i;
  // ArgPos gives -1 for an absent option, so the test keeps the default from Settings. The same
  // pattern serves every option below.
  if ((i = ArgPos("-size", argc, argv)) > 0) s.layer1_size = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-train", argc, argv)) > 0) CopyFileName(s.train_file, "-train", argv[i + 1]);
  if ((i = ArgPos("-save-vocab", argc, argv)) > 0) CopyFileName(s.save_vocab_file, "-save-vocab", argv[i + 1]);
  if ((i = ArgPos("-read-vocab", argc, argv)) > 0) CopyFileName(s.read_vocab_file, "-read-vocab", argv[i + 1]);
  if ((i = ArgPos("-debug", argc, argv)) > 0) s.debug_mode = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-binary", argc, argv)) > 0) s.binary = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-cbow", argc, argv)) > 0) s.cbow = ParseIntOption(argv[i + 1]);
  // Has to stand between the two look-ups: -cbow must be known already, and an explicit -alpha
  // must still be able to replace this value. As cbow is 1 by default, a run without options
  // starts at 0.05; the 0.025 of Settings remains only with -cbow 0.
  if (s.cbow) s.alpha = 0.05f;
  if ((i = ArgPos("-alpha", argc, argv)) > 0) s.alpha = ParseRealOption(argv[i + 1]);
  if ((i = ArgPos("-output", argc, argv)) > 0) CopyFileName(s.output_file, "-output", argv[i + 1]);
  if ((i = ArgPos("-window", argc, argv)) > 0) s.window = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-sample", argc, argv)) > 0) s.sample = ParseRealOption(argv[i + 1]);
  if ((i = ArgPos("-hs", argc, argv)) > 0) s.hs = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-negative", argc, argv)) > 0) s.negative = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-threads", argc, argv)) > 0) s.num_threads = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-iter", argc, argv)) > 0) s.iter = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-min-count", argc, argv)) > 0) s.min_count = ParseIntOption(argv[i + 1]);
  // The 64-bit settings pass through a 32-bit int as well and are widened with their sign:
  // 4294967295 becomes -1 here, which ValidateSettings then refuses.
  if ((i = ArgPos("-classes", argc, argv)) > 0) s.classes = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-synsets_target", argc, argv)) > 0) s.synset_target_usage = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-synsets_input", argc, argv)) > 0) s.synset_input_usage = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-senses", argc, argv)) > 0) s.senses = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-update", argc, argv)) > 0) s.update = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-batch", argc, argv)) > 0) s.batch = ParseIntOption(argv[i + 1]);
  if ((i = ArgPos("-save-output", argc, argv)) > 0) CopyFileName(s.save_output_file, "-save-output", argv[i + 1]);
  return s;
}

// The first check that fails is the one reported, so "-size -1 -window 0" names only -size.
// Changing the order of the checks changes which message a user sees.
void ValidateSettings(const Settings& s) {
  if (s.layer1_size < 0) Fail("-size must not be negative (got %lld)", s.layer1_size);
  if (s.window < 1) Fail("-window must be at least 1 (got %d)", s.window);
  if (s.iter < 1) Fail("-iter must be at least 1 (got %lld)", s.iter);
  if (s.classes < 0) Fail("-classes must not be negative (got %lld)", s.classes);
  // Without a worker nothing is trained, and the starting vectors would
  // pass for a result.
  if (s.num_threads < 1) Fail("-threads must be at least 1 (got %d)", s.num_threads);
  // Comparing alone would let NaN through, since NaN <= 0 is false; isfinite catches it together
  // with infinity.
  if (!std::isfinite(s.alpha) || s.alpha <= 0)
    Fail("-alpha must be a finite number above 0 (got %g)", static_cast<double>(s.alpha));
  // Applies only when an output file is named. Without one nothing is trained, and a run that just
  // saves the vocabulary may have both objectives off.
  if (!s.output_file.empty() && s.hs == 0 && s.negative < 1)
    Fail("nothing to train: -hs is 0 and -negative is %d; use -hs 1, -negative 5 or both", s.negative);
  if (s.batch != 0 && s.batch != 1) Fail("-batch must be 0 or 1 (got %d)", s.batch);
  if (s.batch && s.hs) Fail("-batch 1 batches negative sampling only; use it with -hs 0");
  // Hierarchical-softmax rows belong to tree nodes, not to words: only
  // negative sampling has an output row per word and synset.
  if (!s.save_output_file.empty() && s.negative < 1)
    Fail("-save-output needs negative sampling (-negative 1 or more)");
}

// Reading order of the options, as ReadSettings looks them up.
static const char* const kOptionNames[] = {
    "-size", "-train", "-save-vocab", "-read-vocab", "-debug", "-binary", "-cbow", "-alpha",
    "-output", "-window", "-sample", "-hs", "-negative", "-threads", "-iter", "-min-count",
    "-classes", "-synsets_target", "-synsets_input", "-senses", "-update", "-batch", "-save-output",
};

// The comparison is exact and case-sensitive, as in ArgPos, so "-Size" and "--size" are both
// unknown. The help and version flags are not in the table either, because they take no value.
static bool IsOption(const char* argument) {
  for (const char* name : kOptionNames)
    if (strcmp(name, argument) == 0) return true;
  return false;
}

// Looks at every position, including those of values: "-output -h" asks for help and does not name
// a file "-h".
bool WantsHelp(int argc, char** argv) {
  for (int a = 1; a < argc; a++)
    if (!strcmp(argv[a], "-h") || !strcmp(argv[a], "-help") || !strcmp(argv[a], "--help")) return true;
  return false;
}

// Beside other arguments the flag does not count, and UnknownOptionWarnings then reports it as
// unknown.
bool WantsVersion(int argc, char** argv) {
  return argc == 2 && (!strcmp(argv[1], "-version") || !strcmp(argv[1], "--version"));
}

// The vector is built from the table on the first call and kept for later ones.
std::string NearestOption(const std::string& name) {
  static const std::vector<std::string> names(std::begin(kOptionNames), std::end(kOptionNames));
  return NearestName(name, names);
}

// A single pass with one bit of state: value_expected says that the previous argument claims this
// one as its value.
std::vector<std::string> UnknownOptionWarnings(int argc, char** argv) {
  std::vector<std::string> warnings;
  bool value_expected = false;
  for (int a = 1; a < argc; a++) {
    const char* argument = argv[a];
    // An option's value may itself be an option's name (-output -size 50):
    // then it is both, as ArgPos reads it.
    if (IsOption(argument)) {
      // Set even if this argument was itself a value. In "-output -size 50" both names match, and
      // 50 is then taken as the value of -size, so nothing is reported.
      value_expected = true;
      continue;
    }
    if (value_expected) {
      value_expected = false;
      continue;
    }
    std::string warning = std::string("lumora: unknown option ") + argument + ", ignored";
    std::string nearest = NearestOption(argument);
    if (!nearest.empty()) warning += "; did you mean " + nearest + "?";
    warnings.push_back(warning + "\n");
    // In "-x 2 foo" the unknown -x claims the 2, which is skipped silently, while foo draws its
    // own warning. A bare word claims nothing, so an argument following it is judged by itself.
    value_expected = argument[0] == '-';
  }
  return warnings;
}

// The loop ends each entry with a line feed, so the feeds inside the first, the "Examples" and the
// last entry produce blank lines: 48 entries and 3 extra feeds print as 51 lines.
void PrintHelp() {
  static const char* const kHelp[] = {
      "LUMORA v 0.1c\n",
      "Options:",
      "Parameters for training:",
      "\t-train <file>",
      "\t\tUse text data from <file> to train the model",
      "\t-output <file>",
      "\t\tUse <file> to save the resulting word vectors / word clusters",
      "\t-size <int>",
      "\t\tSet size of word vectors; default is 100",
      "\t-window <int>",
      "\t\tSet max skip length between words; default is 5",
      "\t-sample <float>",
      "\t\tSet threshold for occurrence of words. Those that appear with higher frequency in the training data",
      "\t\twill be randomly down-sampled; default is 1e-3, useful range is (0, 1e-5)",
      "\t-hs <int>",
      "\t\tUse Hierarchical Softmax; default is 0 (not used)",
      "\t-negative <int>",
      "\t\tNumber of negative examples; default is 5, common values are 3 - 10 (0 = not used)",
      "\t-threads <int>",
      "\t\tUse <int> threads (default 12)",
      "\t-iter <int>",
      "\t\tRun more training iterations (default 5)",
      "\t-min-count <int>",
      "\t\tThis will discard words that appear less than <int> times; default is 5",
      "\t-alpha <float>",
      "\t\tSet the starting learning rate; default is 0.025 for skip-gram and 0.05 for CBOW",
      "\t-classes <int>",
      "\t\tOutput word classes rather than word vectors; default number of classes is 0 (vectors are written)",
      "\t-debug <int>",
      "\t\tSet the debug mode (default = 2 = more info during training)",
      "\t-binary <int>",
      "\t\tSave the resulting vectors in binary moded; default is 0 (off)",
      "\t-save-vocab <file>",
      "\t\tThe vocabulary will be saved to <file>",
      "\t-read-vocab <file>",
      "\t\tThe vocabulary will be read from <file>, not constructed from the training data",
      "\t-cbow <int>",
      "\t\tUse the continuous bag of words model; default is 1 (use 0 for skip-gram model)",
      "\t-synsets_target <int>",
      "\t\tUse also the synset as target to train the model default is 1 (both words and synsets) put 0 to train "
      "using only words, 2 to train using only synsets",
      "\t-synsets_input <int>",
      "\t\tUse also the synset as input to train the model default is 0 (only words) put 1 to train using also "
      "synsets.",
      "\t-senses <int>",
      "\t\tUse a vocabulary of senses 1 or synsets 0 (default)",
      "\t-update <int>",
      "\t\tUpdate only the words with a synset/sense (0) or every word (1, default)",
      "\nExamples:",
      "./lumora -train data.txt -output vec.txt -size 200 -window 5 -sample 1e-4 -negative 5 -hs 0 -binary 0 "
      "-cbow 1 -iter 3\n",
  };
  // Adjacent string literals join into one, as the two synset descriptions do. A comma lost
  // elsewhere would silently merge two lines of help; the count turns that into a compile error,
  // and must be raised when an entry is added.
  static_assert(sizeof(kHelp) / sizeof(kHelp[0]) == 48);
  for (const char* line : kHelp) {
    fputs(line, stdout);
    fputc('\n', stdout);
  }
}

void PrintMoreHelp() {
  // The option list above is the trainer's own, line for line; these
  // options came beside it.
  static const char* const kMore[] = {
      "More options:",
      "\t-batch <int>",
      "\t\tTrain each window (CBOW: up to 12 targets) as one block sharing its negative samples (1), or one update at",
      "\t\ta time (0, default); negative sampling only: faster with many threads, see the README for its trade-off",
      "\t-save-output <file>",
      "\t\tAlso save the negative-sampling output rows of the words and synsets (or senses) to <file>, in the",
      "\t\tformat of the vectors",
      "\t-version",
      "\t\tPrint the version and the instruction set of this build",
  };
  for (const char* line : kMore) {
    fputs(line, stdout);
    fputc('\n', stdout);
  }
}

}  // namespace lumora
