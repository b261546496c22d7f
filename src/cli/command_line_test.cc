#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testing/test_support.h"

namespace lumora {

using testing_support::RunLumora;

namespace {

// Reads a command line (program name first) into fresh settings.
Settings Read(std::vector<std::string> words) {
  words.insert(words.begin(), "lumora");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return ReadSettings(static_cast<int>(argv.size()), argv.data());
}

TEST(Settings, DefaultsWithoutOptions) {
  Settings settings;
  settings = Read({"foo"});
  EXPECT_EQ(settings.layer1_size, 100);
  EXPECT_EQ(settings.debug_mode, 2);
  EXPECT_EQ(settings.cbow, 1);
  EXPECT_FLOAT_EQ(settings.alpha, 0.05f);
  EXPECT_EQ(settings.window, 5);
  EXPECT_FLOAT_EQ(settings.sample, 1e-3f);
  EXPECT_EQ(settings.hs, 0);
  EXPECT_EQ(settings.negative, 5);
  EXPECT_EQ(settings.num_threads, 12);
  EXPECT_EQ(settings.iter, 5);
  EXPECT_EQ(settings.min_count, 5);
  EXPECT_EQ(settings.classes, 0);
  EXPECT_EQ(settings.synset_target_usage, 1);
  EXPECT_EQ(settings.synset_input_usage, 0);
  EXPECT_EQ(settings.senses, 0);
  EXPECT_EQ(settings.update, 1);
  EXPECT_EQ(settings.output_file, "");
  EXPECT_EQ(settings.save_output_file, "");
  EXPECT_EQ(settings.train_file, "");
  EXPECT_EQ(Read({"-save-output", "o.txt"}).save_output_file, "o.txt");
}

TEST(Settings, FirstOccurrenceWinsAndValuesMayBeOptionNames) {
  Settings settings;
  settings = Read({"-size", "50", "-size", "70"});
  EXPECT_EQ(settings.layer1_size, 50);
  settings = Read({"-output", "-size", "50"});
  EXPECT_EQ(settings.output_file, "-size");
  EXPECT_EQ(settings.layer1_size, 50);
  settings = Read({"-Size", "7", "--size", "8"});
  EXPECT_EQ(settings.layer1_size, 100);
}

TEST(Settings, LearningRateFollowsModelUnlessGiven) {
  Settings settings;
  settings = Read({"-cbow", "0"});
  EXPECT_FLOAT_EQ(settings.alpha, 0.025f);
  settings = Read({"-alpha", "0.1", "-cbow", "1"});
  EXPECT_FLOAT_EQ(settings.alpha, 0.1f);
  settings = Read({"-alpha", "0.1", "-cbow", "0"});
  EXPECT_FLOAT_EQ(settings.alpha, 0.1f);
}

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
  Settings settings = Read({"-iter", "4294967301", "-classes", "4294967295"});
  EXPECT_EQ(settings.iter, 5);
  EXPECT_EQ(settings.classes, -1);  // the 64-bit settings are widened with their sign
  EXPECT_FLOAT_EQ(ParseRealOption("1e-4"), 1e-4f);
  EXPECT_EQ(ParseRealOption("0.1"), 0.1f);
  EXPECT_EQ(ParseRealOption("x"), 0.0f);
}

// Reading and checking fail with the line the program prints, in-process:
// the exact messages, a missing value of any option and the first check that
// fails in reading order.
TEST(Settings, RefusalsCarryTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-train", "x", "-size"}, "Argument missing for -size\n"},
      {{"-output", "v.txt", "-update"}, "Argument missing for -update\n"},
      {{"-train", std::string(400, 'x')},
       "ERROR: the file name given to -train is 400 bytes long; at most 399 are allowed\n"},
      {{"-size", "-1", "-window", "0"}, "ERROR: -size must not be negative (got -1)\n"},
      {{"-window", "0", "-iter", "0"}, "ERROR: -window must be at least 1 (got 0)\n"},
      {{"-iter", "0"}, "ERROR: -iter must be at least 1 (got 0)\n"},
      {{"-classes", "-3"}, "ERROR: -classes must not be negative (got -3)\n"},
      {{"-threads", "0"}, "ERROR: -threads must be at least 1 (got 0)\n"},
      {{"-alpha", "0"}, "ERROR: -alpha must be a finite number above 0 (got 0)\n"},
      {{"-output", "v.txt", "-negative", "0"},
       "ERROR: nothing to train: -hs is 0 and -negative is 0; use -hs 1, -negative 5 or both\n"},
      {{"-save-output", "o.txt", "-hs", "1", "-negative", "0"},
       "ERROR: -save-output needs negative sampling (-negative 1 or more)\n"},
  };
  for (const Case& c : cases) {
    std::string message = testing_support::FailureOf([&] { ValidateSettings(Read(c.args)); });
    EXPECT_EQ(message, c.message) << c.args[0];
  }
  // Without an output file nothing is trained, so no objective is needed.
  EXPECT_NO_THROW(ValidateSettings(Read({"-negative", "0"})));
}

TEST(SettingsEndToEnd, HelpTextWithoutArguments) {
  testing_support::RunResult r = RunLumora({});
  EXPECT_EQ(r.status, 0);
  int lines = 0;
  for (char c : r.output) lines += c == '\n';
  EXPECT_EQ(lines, 51);
  EXPECT_EQ(r.output.rfind("LUMORA v 0.1c\n\nOptions:\nParameters for training:\n\t-train <file>\n", 0), 0u);
  const std::string ending =
      "\t-update <int>\n\t\tUpdate only the words with a synset/sense (0) or every word "
      "(1, default)\n\nExamples:\n./lumora -train data.txt -output vec.txt -size 200 "
      "-window 5 -sample 1e-4 -negative 5 -hs 0 -binary 0 -cbow 1 -iter 3\n\n";
  ASSERT_GE(r.output.size(), ending.size());
  EXPECT_EQ(r.output.substr(r.output.size() - ending.size()), ending);
  // Asked for, the help goes on with the options that came beside the list.
  for (const char* flag : {"-h", "-help", "--help"}) {
    testing_support::RunResult asked = RunLumora({flag});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.output.rfind(r.output, 0), 0u) << flag;
    EXPECT_NE(asked.output.find("More options:\n\t-batch <int>\n"), std::string::npos) << flag;
    EXPECT_NE(asked.output.find("\t-version\n"), std::string::npos) << flag;
  }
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
    full.insert(full.begin(), args.begin(), args.end());
    testing_support::RunResult r = RunLumora(full, dir);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.output.rfind("ERROR: ", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

// Settings under which a training run could only fail late or hand back
// untrained or broken vectors are refused before anything is read, and an
// earlier result stays as it was.
TEST(SettingsEndToEnd, RefusedTrainingSettings) {
  std::string dir = testing_support::MakeTempDir();
  testing_support::WriteFile(dir + "/corpus.txt", "a b c\na b\n");
  testing_support::WriteFile(dir + "/vectors.txt", "earlier\n");
  const std::string no_objective = "ERROR: nothing to train: -hs is 0 and -negative is 0; use -hs 1, -negative 5 or both\n";
  const std::string alpha = "ERROR: -alpha must be a finite number above 0 (got ";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a prefix of the one line printed
  } cases[] = {
      {{"-threads", "0"}, "ERROR: -threads must be at least 1 (got 0)\n"},
      {{"-threads", "-1"}, "ERROR: -threads must be at least 1 (got -1)\n"},
      {{"-threads", "abc"}, "ERROR: -threads must be at least 1 (got 0)\n"},
      {{"-hs", "0", "-negative", "0"}, no_objective},
      {{"-negative", "abc"}, no_objective},
      {{"-negative", "-3"}, "ERROR: nothing to train: -hs is 0 and -negative is -3; use -hs 1, -negative 5 or both\n"},
      {{"-alpha", "-1"}, alpha + "-1)\n"},
      {{"-alpha", "0"}, alpha + "0)\n"},
      {{"-alpha", "nan"}, alpha + "nan)\n"},
      {{"-alpha", "1e39"}, alpha + "inf)\n"},
      // Low 32 bits of 99999999999: 1215752191 workers or classes.
      {{"-threads", "99999999999"}, "ERROR: -threads 1215752191 with -size 100 needs at least "},
      {{"-classes", "99999999999", "-size", "1000"}, "ERROR: -classes 1215752191 with -size 1000 needs at least "},
      {{"-size", "2000000000", "-threads", "1"}, "ERROR: -threads 1 with -size 2000000000 needs at least "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-train", "corpus.txt", "-output", "vectors.txt", "-min-count", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing_support::RunResult r = RunLumora(args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output.substr(0, c.message.size()), c.message);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(testing_support::ReadFile(dir + "/vectors.txt"), "earlier\n");
  }
  // The objective only matters when something is trained.
  testing_support::RunResult r =
      RunLumora({"-train", "corpus.txt", "-hs", "0", "-negative", "0", "-save-vocab", "vocab.txt"}, dir);
  EXPECT_EQ(r.status, 0) << r.output;
  std::filesystem::remove_all(dir);
}

// -h, -help and --help anywhere print the help text (and the options beside
// it) and do nothing else; arguments that are neither options nor values draw
// one warning each, with the nearest option when one is close, and the run
// goes on as before.
TEST(SettingsEndToEnd, HelpAndUnknownOptions) {
  std::string dir = testing_support::MakeTempDir();
  testing_support::RunResult help = RunLumora({"-h"});
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-train", "corpus.txt", "-output", "v.txt", "--help"}}) {
    testing_support::RunResult r = RunLumora(args, dir);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.output, help.output);
    EXPECT_EQ(r.errors, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  testing_support::WriteFile(dir + "/corpus.txt", "a b\n");
  const std::string vocabulary_only =
      "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n";
  // A run that writes nothing says so, naming the options that would.
  const std::string nothing =
      "lumora: warning: nothing was written: name a file with -output (the vectors) or -save-vocab (the "
      "vocabulary)\n";
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {{"-outptu", "x.txt"}, "lumora: unknown option -outptu, ignored; did you mean -output?\n" + nothing},
      {{"--size", "5", "-Size", "6"},
       "lumora: unknown option --size, ignored; did you mean -size?\n"
       "lumora: unknown option -Size, ignored; did you mean -size?\n" + nothing},
      {{"-mincount", "1", "-x", "2", "foo"},
       "lumora: unknown option -mincount, ignored; did you mean -min-count?\n"
       "lumora: unknown option -x, ignored\nlumora: unknown option foo, ignored\n" + nothing},
      // Values are not options, even when they look like one; the failure
      // is on standard error as well, standard output being no terminal.
      {{"-alpha", "-1e-3", "-output", "-size", "50"}, "ERROR: -alpha must be a finite number above 0 (got -0.001)\n"},
      {{"-size", "50", "-size"}, nothing},
      // Saving the vocabulary is writing something.
      {{"-save-vocab", "vocab.txt"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-train", "corpus.txt", "-debug", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing_support::RunResult r = RunLumora(args, dir);
    EXPECT_EQ(r.errors, c.errors) << c.args[0];
    // The -alpha case names an output file "-size" and is refused for its
    // learning rate; every other run stops after the vocabulary.
    if (c.args[0] == "-alpha") continue;
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.output, vocabulary_only);
  }
  std::filesystem::remove_all(dir);
}

// -version alone prints the version text; beside other arguments it is
// an unknown option like any other.
TEST(SettingsEndToEnd, Version) {
  for (const char* flag : {"-version", "--version"}) {
    testing_support::RunResult r = RunLumora({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.output.rfind("lumora ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("built for"), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, "");
  }
  testing_support::RunResult r = RunLumora({"-version", "-train", "missing.txt", "-debug", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors.rfind("lumora: unknown option -version", 0), 0u) << r.errors;
}

}  // namespace

}  // namespace lumora
