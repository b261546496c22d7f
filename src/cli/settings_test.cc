/*
 * Checks how command-line words become the global settings, at two levels. The in-process tests
 * pass words through Read, which resets the globals and runs ReadSettings, and then inspect those
 * globals. The end-to-end tests run the program through RunLumora and compare its exit status and
 * printed text.
 */
#include "cli/settings.h"

#include <gtest/gtest.h>

#include "cli/test_support.h"

namespace lumora {

using testing_support::RunLumora;

namespace {

// Reads a command line (program name first) into fresh settings.
void Read(std::vector<std::string> words) {
  // Settings are globals, so without the reset a second Read in one test would still see the first
  // one's values.
  ResetSettings();
  words.insert(words.begin(), "lumora");
  std::vector<char*> argv;
  // Pointers are collected only after the program name is inserted, because the insertion may move
  // the strings.
  for (std::string& w : words) argv.push_back(w.data());
  ReadSettings(static_cast<int>(argv.size()), argv.data());
}

TEST(Settings, DefaultsWithoutOptions) {
  Read({"foo"});
  EXPECT_EQ(layer1_size, 100);
  EXPECT_EQ(debug_mode, 2);
  EXPECT_EQ(cbow, 1);
  EXPECT_FLOAT_EQ(alpha, 0.05f);
  EXPECT_EQ(window, 5);
  EXPECT_FLOAT_EQ(sample, 1e-3f);
  EXPECT_EQ(hs, 0);
  EXPECT_EQ(negative, 5);
  EXPECT_EQ(num_threads, 12);
  EXPECT_EQ(iter, 5);
  EXPECT_EQ(min_count, 5);
  EXPECT_EQ(classes, 0);
  EXPECT_EQ(synset_target_usage, 1);
  EXPECT_EQ(synset_input_usage, 0);
  EXPECT_EQ(senses, 0);
  EXPECT_EQ(update, 1);
  EXPECT_STREQ(output_file, "");
  EXPECT_STREQ(train_file, "");
}

TEST(Settings, FirstOccurrenceWinsAndValuesMayBeOptionNames) {
  Read({"-size", "50", "-size", "70"});
  EXPECT_EQ(layer1_size, 50);
  // The word after -output is its value even when it names an option, and the search for -size
  // still finds that same word, so the size becomes 50.
  Read({"-output", "-size", "50"});
  EXPECT_STREQ(output_file, "-size");
  EXPECT_EQ(layer1_size, 50);
  // Names match exactly: another case or a second dash is passed over, and the size keeps its
  // default.
  Read({"-Size", "7", "--size", "8"});
  EXPECT_EQ(layer1_size, 100);
}

TEST(Settings, LearningRateFollowsModelUnlessGiven) {
  Read({"-cbow", "0"});
  EXPECT_FLOAT_EQ(alpha, 0.025f);
  Read({"-alpha", "0.1", "-cbow", "1"});
  EXPECT_FLOAT_EQ(alpha, 0.1f);
  Read({"-alpha", "0.1", "-cbow", "0"});
  EXPECT_FLOAT_EQ(alpha, 0.1f);
}

// Reading skips leading spaces, takes a sign and digits, and stops at the first other character;
// no digits give 0. Larger numbers keep their low 32 bits as a signed value: 4294967301 is 2^32 +
// 5 and gives 5.
TEST(Settings, NumberReading) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"1e3", 1},         {"abc", 0},          {"  42x", 42},       {"-7", -7},
      {"+9", 9},          {"4294967301", 5},   {"2147483648", -2147483648}, {"", 0},
      {"-4294967297", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIntOption(c.text), c.value) << c.text;
  }
  // Low 32 bits of a number wider than 64 bits: 12345678901234567890123 mod 2^32.
  EXPECT_EQ(ParseIntOption("12345678901234567890123"), static_cast<int>(0x714244CBu));
  Read({"-iter", "4294967301", "-classes", "4294967295"});
  EXPECT_EQ(iter, 5);
  EXPECT_EQ(classes, -1);  // the 64-bit settings are widened with their sign
  EXPECT_FLOAT_EQ(ParseRealOption("1e-4"), 1e-4f);
  EXPECT_EQ(ParseRealOption("0.1"), 0.1f);
  EXPECT_EQ(ParseRealOption("x"), 0.0f);
}

TEST(SettingsEndToEnd, HelpTextWithoutArguments) {
  testing_support::RunResult r = RunLumora({});
  EXPECT_EQ(r.status, 0);
  int lines = 0;
  for (char c : r.output) lines += c == '\n';
  EXPECT_EQ(lines, 51);
  // With start position 0, rfind can match only at the beginning, so this tests a prefix.
  EXPECT_EQ(r.output.rfind("LUMORA v 0.1c\n\nOptions:\nParameters for training:\n\t-train <file>\n", 0), 0u);
  EXPECT_NE(r.output.find("\t-update <int>\n\t\tUpdate only the words with a synset/sense (0) or every word "
                          "(1, default)\n\nExamples:\n./lumora -train data.txt -output vec.txt -size 200 "
                          "-window 5 -sample 1e-4 -negative 5 -hs 0 -binary 0 -cbow 1 -iter 3\n\n"),
            std::string::npos);
}

TEST(SettingsEndToEnd, ArgumentMissing) {
  testing_support::RunResult r = RunLumora({"-train", "x", "-size"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Argument missing for -size\n");
  // A later repeat of an option that already has its value is no error.
  std::string dir = testing_support::MakeTempDir();
  r = RunLumora({"-size", "50", "-train", "missing.txt", "-size"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Starting training using file missing.txt\nMaking a vocabulary of synsets....\n"
            "ERROR: training data file not found!\n");
}

TEST(SettingsEndToEnd, RefusedSettings) {
  std::string dir = testing_support::MakeTempDir();
  const std::vector<std::vector<std::string>> refused = {
      {"-window", "0"}, {"-iter", "0"}, {"-size", "-3"}, {"-classes", "-2"},
      {"-train", std::string(400, 'x')},
      {"-output", "no/such/folder/vectors.txt"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> full = {"-train", "corpus.txt"};
    // The tested options go in front because the first occurrence wins; placed behind, the
    // overlong -train value would lose to corpus.txt.
    full.insert(full.begin(), args.begin(), args.end());
    testing_support::RunResult r = RunLumora(full, dir);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.output.rfind("ERROR: ", 0), 0u) << r.output;
    // A single line shows that the refusal comes before the "Starting training" line.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

}  // namespace

}  // namespace lumora
