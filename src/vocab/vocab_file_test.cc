/*
 * Tests saving and reading of the vocabulary file at two levels. Some tests call SaveVocab and
 * ReadVocab directly on the fixture's vocabulary and compare entries, totals and lookups. The
 * others start the whole program through RunLumora in the scratch directory and compare its exit
 * status and exact output. Refused files are tested the second way, because a refusal ends the run
 * with a message and status 1.
 */
#include "vocab/vocab_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"
#include "vocab/vocab_build.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

using testing_support::ReadFile;
using testing_support::RunLumora;
using testing_support::WriteFile;
using Entries = std::vector<std::pair<std::string, long long>>;

// Holds the settings and the word vocabulary that the helpers and the tests share. Both live for
// one test, so nothing carries over from one TEST_F to the next.
class VocabFile : public testing_support::ScratchDirTest {
 protected:
  // The base class sets up first. min_count 1 keeps words seen once, and debug_mode 0 stops
  // ReadVocab from printing its two statistics lines into the test log.
  void SetUp() override {
    ScratchDirTest::SetUp();
    settings.min_count = 1;
    settings.debug_mode = 0;
  }

  // Tests need the full path, while the program is given bare names such as vocab.txt together
  // with dir_.
  std::string Path(const char* name) { return dir_ + "/" + name; }

  // Copies texts and counts in index order. The strings are copies, so a result stays valid after
  // `words` is replaced, which the round trip relies on.
  Entries WordEntries() const {
    Entries entries;
    for (long long i = 0; i < words.size; i++) entries.emplace_back(words.entries[i].text, words.entries[i].count);
    return entries;
  }

  // Builds the vocabularies from `corpus` with min_count 1, output discarded.
  void BuildQuietly(const std::string& corpus) {
    WriteFile(Path("corpus.txt"), corpus);
    ::testing::internal::CaptureStdout();
    // The synsets are dropped at the end of the call: a vocabulary file holds words alone.
    Vocabulary synsets;
    LearnSynsetsVocabFromTrainFile(Path("corpus.txt"), settings, words, synsets);
    ::testing::internal::GetCapturedStdout();
  }

  // Reads `contents` as a vocabulary file with the given min_count into a
  // fresh vocabulary.
  void Read(const std::string& contents, int min) {
    WriteFile(Path("vocab.txt"), contents);
    settings.min_count = min;
    // ReadVocab adds to what it is given. Entries left from an earlier call would make the next
    // file's </s> a second one, and the file would be refused.
    words = Vocabulary();
    ReadVocab(Path("vocab.txt"), settings, words);
  }

  VocabSettings settings;
  Vocabulary words;
};

// Each case gives file contents and the entries expected in index order, that is after sorting and
// filtering, not in file order.
TEST_F(VocabFile, ReadingLines) {
  struct Case {
    const char* what;
    std::string contents;
    int min_count;
    Entries entries;
  } cases[] = {
      {"plain", "</s> 0\nb 7\na 3\n", 1, {{"</s>", 0}, {"b", 7}, {"a", 3}}},
      {"sorted and filtered on reading", "</s> 2\nrare 1\nb 7\nc 9\n", 2, {{"</s>", 2}, {"c", 9}, {"b", 7}}},
      {"no final line break", "</s> 0\nw 7", 1, {{"</s>", 0}, {"w", 7}}},
      // No number: the word gets 0 and the rest of the line is read as
      // further words.
      {"count not a number", "</s> 0\nw x y 4\nz 2\n", 0, {{"</s>", 0}, {"y", 4}, {"z", 2}, {"w", 0}, {"x", 0}}},
      {"negative and huge counts", "</s> 0\nneg -3\nbig 99999999999999999999\n", 1,
       {{"</s>", 0}, {"big", 9223372036854775807LL}}},
  };
  // In the case without a number, w finds x where its count should be and x finds y, so both get
  // 0, and y takes the 4. min_count 0 keeps them, and the stable sort leaves w before x.
  for (const Case& c : cases) {
    Read(c.contents, c.min_count);
    EXPECT_EQ(WordEntries(), c.entries) << c.what;
    // The total covers the kept entries alone: 2 + 9 + 7 = 18 in the second case, without the 1 of
    // the dropped word. The sum cannot overflow here, as the huge count is added to 0.
    long long total = 0;
    for (const auto& entry : c.entries) total += entry.second;
    EXPECT_EQ(words.total, total) << c.what;
    // The file has no column for annotated counts, so they keep the 0 an added entry starts with.
    for (long long i = 0; i < words.size; i++) EXPECT_EQ(words.entries[i].annotated_count, 0) << c.what;
  }
}

// Builds from a corpus, saves, compares the bytes, then reads the file into an empty vocabulary
// and compares again. min_count stays 1 throughout, so reading drops nothing.
TEST_F(VocabFile, RoundTripKeepsOrderAndCounts) {
  // Ties, bytes above 127 and a 398-byte word all survive.
  std::string longest(398, 'L');
  // The two line breaks give </s> its count of 2. The three words with a count of 2 first appear
  // in the order tie1, tie2, \xE9\xE9.
  std::string corpus = "tie1 tie2 b b b \xE9\xE9 tie1 tie2 \xE9\xE9 " + longest + " b\n\n";
  BuildQuietly(corpus);
  SaveVocab(Path("saved.txt"), words);
  // Tied words stay in order of first appearance, and </s> stands first although b has the higher
  // count.
  const std::string expected = "</s> 2\nb 4\ntie1 2\ntie2 2\n\xE9\xE9 2\n" + longest + " 1\n";
  EXPECT_EQ(ReadFile(Path("saved.txt")), expected);
  Entries built = WordEntries();
  long long built_words = words.total;

  words = Vocabulary();
  ReadVocab(Path("saved.txt"), settings, words);
  EXPECT_EQ(WordEntries(), built);
  EXPECT_EQ(words.total, built_words);
  // Sorting moves entries, so the hash must hold their final positions: looking up a text has to
  // return its own index.
  for (long long i = 0; i < words.size; i++) EXPECT_EQ(SearchVocab(words, words.entries[i].text), i);

  // Saving replaces an existing, longer file.
  WriteFile(Path("saved.txt"), std::string(5000, 'x'));
  // The expected text is 431 bytes long, so writing over the old 5000 without cutting them off
  // would leave x's at the end.
  SaveVocab(Path("saved.txt"), words);
  EXPECT_EQ(ReadFile(Path("saved.txt")), expected);
}

// A run that reads its word vocabulary has no synsets, however annotated
// the corpus: the vectors file holds the words alone.
TEST_F(VocabFile, ReadingLeavesNoSynsets) {
  // Both a's carry the same annotation, so the corpus does offer a synset that must not reach the
  // output.
  WriteFile(Path("corpus.txt"), "a%&$ABCDEFGHIJKL b a%&$ABCDEFGHIJKL\n");
  WriteFile(Path("vocab.txt"), "</s> 1\na 2\nb 1\n");
  testing_support::RunResult r = RunLumora({"-train", "corpus.txt", "-read-vocab", "vocab.txt", "-output", "v.txt",
                                            "-min-count", "1", "-size", "2", "-threads", "1", "-debug", "0"},
                                           dir_);
  EXPECT_EQ(r.status, 0) << r.output;
  std::string vectors = ReadFile(Path("v.txt"));
  // Three rows of two numbers: </s>, a and b. A synset row would raise the first number.
  EXPECT_EQ(vectors.substr(0, 4), "3 2\n");
  EXPECT_EQ(vectors.find("ABCDEFGHIJKL"), std::string::npos);
}

TEST_F(VocabFile, ReadingPrintsTwoStatisticsLines) {
  // min_count 2 drops rare before the statistics are printed, which leaves 2 entries and 3 + 4 = 7
  // words.
  WriteFile(Path("vocab.txt"), "</s> 3\nw 4\nrare 1\n");
  // The corpus is empty, so the 7 words reported can come from the vocabulary file alone.
  WriteFile(Path("corpus.txt"), "");
  testing_support::RunResult r =
      RunLumora({"-train", "corpus.txt", "-read-vocab", "vocab.txt", "-min-count", "2"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Starting training using file corpus.txt\nVocab size: 2\nWords in train file: 7\n");
  r = RunLumora({"-train", "corpus.txt", "-read-vocab", "vocab.txt", "-debug", "0"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Starting training using file corpus.txt\n");
}

// Runs the program once per case, then looks at the directory. The cases share it, so a file left
// behind by one of them shows up in the final listing.
TEST_F(VocabFile, Failures) {
  WriteFile(Path("corpus.txt"), "a b\n");
  WriteFile(Path("vocab.txt"), "</s> 1\na 5\n");
  WriteFile(Path("empty.txt"), "");
  // There is no token and no line break here, so no </s> is made either and reading ends with zero
  // entries, as for the empty file.
  WriteFile(Path("blank.txt"), "  \t \r ");
  // Serves both as a file to read and as a target to save over.
  std::filesystem::create_directory(Path("folder"));
  const std::string start = "Starting training using file corpus.txt\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"vocabulary file missing", {"-read-vocab", "none.txt"}, start + "Vocabulary file not found\n"},
      {"vocabulary file is a folder", {"-read-vocab", "folder"}, start + "Vocabulary file not found\n"},
      // Read and sorted first, then the corpus is found missing.
      {"corpus missing after reading", {"-read-vocab", "vocab.txt", "-train", "none.txt"},
       "Starting training using file none.txt\nVocab size: 2\nWords in train file: 6\n"
       "ERROR: training data file not found!\n"},
      // A vocabulary without any entry lacks the entry 0 every later step
      // relies on: refused with one line.
      {"empty vocabulary file", {"-read-vocab", "empty.txt"},
       start + "ERROR: the vocabulary file empty.txt holds no entry\n"},
      {"only blanks", {"-read-vocab", "blank.txt"}, start + "ERROR: the vocabulary file blank.txt holds no entry\n"},
      // An unwritable vocabulary file is refused before anything else runs.
      {"save into a missing folder", {"-save-vocab", "no/such/vocab.txt"},
       "ERROR: cannot create the vocabulary file no/such/vocab.txt: folder no/such does not exist\n"},
      {"save over a folder", {"-save-vocab", "folder"}, "ERROR: the vocabulary file folder is a directory\n"},
      {"save below a file", {"-save-vocab", "corpus.txt/vocab.txt"},
       "ERROR: cannot create the vocabulary file corpus.txt/vocab.txt: corpus.txt is not a folder\n"},
      // Entries that would become two rows of one name in the vectors, or a
      // first entry that would silently end every sentence.
      {"a word twice", {"-read-vocab", "twice.txt", "-output", "vectors.txt"},
       start + "ERROR: the vocabulary file twice.txt lists the word 'a' a second time on line 4\n"},
      {"</s> twice", {"-read-vocab", "eos_twice.txt", "-output", "vectors.txt"},
       start + "ERROR: the vocabulary file eos_twice.txt lists the word '</s>' a second time on line 3\n"},
      {"leading empty line", {"-read-vocab", "leading.txt", "-output", "vectors.txt"},
       start + "ERROR: the vocabulary file leading.txt has an entry without a word on line 1: an empty line, or "
               "blanks or a carriage return after the count\n"},
      {"empty line inside", {"-read-vocab", "inside.txt"},
       start + "ERROR: the vocabulary file inside.txt has an entry without a word on line 3: an empty line, or "
               "blanks or a carriage return after the count\n"},
      {"blanks after a count", {"-read-vocab", "trailing.txt"},
       start + "ERROR: the vocabulary file trailing.txt has an entry without a word on line 2: an empty line, or "
               "blanks or a carriage return after the count\n"},
      {"carriage returns", {"-read-vocab", "crlf.txt"},
       start + "ERROR: the vocabulary file crlf.txt has an entry without a word on line 1: an empty line, or "
               "blanks or a carriage return after the count\n"},
      {"first entry not </s>", {"-read-vocab", "first.txt", "-output", "vectors.txt"},
       start + "ERROR: the vocabulary file first.txt begins with w, not with the end-of-sentence entry </s> that "
               "lumora writes first\n"},
  };
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"twice.txt", "</s> 1\na 5\nb 3\na 2\n"}, {"eos_twice.txt", "</s> 1\na 5\n</s> 0\n"},
      {"leading.txt", "\n</s> 1\na 5\n"},      {"inside.txt", "</s> 1\na 5\n\nb 2\n"},
      {"trailing.txt", "</s> 1\na 5  \nb 2\n"}, {"crlf.txt", "</s> 1\r\na 5\r\n"},
      {"first.txt", "w 2\n</s> 9\nv 5\n"},
  };
  for (const auto& [name, contents] : refused) WriteFile(Path(name.c_str()), contents);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The case about a missing corpus brings its own -train; the others get corpus.txt.
    if (std::find(args.begin(), args.end(), "-train") == args.end()) {
      args.push_back("-train");
      args.push_back("corpus.txt");
    }
    args.push_back("-min-count");
    args.push_back("1");
    testing_support::RunResult r = RunLumora(args, dir_);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.output, c.output) << c.what;
  }
  // Nothing was created by any of them.
  std::vector<std::string> names;
  // The iterator gives names in no fixed order, so both lists are sorted before they are compared.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // vectors.txt is not in the list: the cases that pass -output must stop before they create it.
  std::vector<std::string> expected = {"blank.txt", "corpus.txt", "empty.txt", "folder", "vocab.txt"};
  for (const auto& file : refused) expected.push_back(file.first);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The listing above does not go into folders, so this one is checked separately.
  EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
}

// SaveVocab does not look at the results of fprintf, so the error has to come out through
// CommitResultFile, with errno still holding the cause when the message is built.
TEST_F(VocabFile, WriteFailureIsReported) {
  // The file can be opened but takes no byte: the failed write ends the
  // run with status 1 and a message, after the statistics.
  if (!testing_support::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(Path("corpus.txt"), "a b\n");
  testing_support::RunResult r = RunLumora({"-train", "corpus.txt", "-save-vocab", "/dev/full", "-debug", "0"}, dir_);
  EXPECT_EQ(r.status, 1);
  // The line about synsets is printed even with -debug 0, so it belongs to the expected text.
  EXPECT_EQ(r.output,
            "Starting training using file corpus.txt\nMaking a vocabulary of synsets....\n"
            "ERROR: cannot write the vocabulary file /dev/full: No space left on device\n");
}

}  // namespace

}  // namespace lumora
