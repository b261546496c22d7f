// End-to-end tests: the real lumora-annotate (and lumora) binaries on small
// inputs written here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>

#include "annotate/tagger.h"

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

using annotate_testing::ContextModelFile;
using annotate_testing::ContextModelRows;
using annotate_testing::FixtureDir;
using annotate_testing::ReadBytes;
using annotate_testing::RunAnnotate;
using annotate_testing::WriteBytes;

class AnnotateCli : public annotate_testing::TempDirTest {
 protected:
  std::vector<std::string> FixtureArgs(const std::string& in, const std::string& out) {
    return {"-input", in, "-output", out, "-wordnet", FixtureDir(), "-tagger", "none", "-debug", "0"};
  }
  // Names in the scratch folder, to see that no partial file is left.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The run stops with status 1 and one line on standard error that names
  // the fault, and writes nothing on standard output.
  void ExpectRefused(const std::vector<std::string>& args, const std::string& message) {
    annotate_testing::Run run = RunAnnotate(args);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("lumora-annotate: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
};

TEST_F(AnnotateCli, HelpIsPrintedWithoutArgumentsOrWhenAsked) {
  // The first element is spelled out to give the list its element type; a bare {"-h"} has none to
  // deduce.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
    annotate_testing::Run run = RunAnnotate(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("lumora-annotate -input FILE -output FILE"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(AnnotateCli, BadOptionsStopWithOneLine) {
  WriteBytes(Path("in"), "bank\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-input", Path("in"), "-output", Path("out"), "-bogus", "1"}, "unknown option -bogus"},
      {{"-input", Path("in"), "-output", Path("out"), "-mode", "best"}, "-mode takes first, all, connected or context"},
      {{"-input", Path("in"), "-output", Path("out"), "-threads", "0"}, "-threads takes a whole number from 1 to 256, not '0'"},
      {{"-input", Path("in"), "-output", Path("out"), "-window", "5x"}, "-window takes a whole number from 0 to 1000, not '5x'"},
      {{"-input", Path("in"), "-output", Path("out"), "-mwe", "2"}, "-mwe takes a whole number from 0 to 1, not '2'"},
      {{"-input", Path("in"), "-output"}, "-output needs a value"},
      {{"-output", Path("out")}, "-input is missing"},
      {{"-input", Path("in")}, "-output is missing"},
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", Path("nowhere")},
       "cannot read WordNet file " + Path("nowhere") + "/data.noun (install the Debian package wordnet-base"},
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", Path("no.tagger")},
       "cannot read tagger model " + Path("no.tagger")},
      // Both load at once; WordNet's fault is named.
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", Path("nowhere"), "-tagger", Path("no.tagger")},
       "cannot read WordNet file " + Path("nowhere") + "/data.noun"},
      {{"-input", Path("missing"), "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", "none"},
       "cannot open input " + Path("missing")},
      {{"-input", Path("in"), "-output", Path("no/such/folder/out"), "-wordnet", FixtureDir(), "-tagger", "none"},
       "cannot create the output " + Path("no/such/folder/out")},
      // A folder as the output is refused before the load, not after the run.
      {{"-input", Path("in"), "-output", dir_, "-wordnet", Path("nowhere")}, "the output " + dir_ + " is a directory"},
      {{"-input", Path("in"), "-output", ".", "-wordnet", Path("nowhere")}, "the output . is a directory"},
      // Bytes from the command line are shown escaped.
      {{"-input", Path("in"), "-output", Path("out"), "-mode", "\x1b[2J"}, "not '\\x1b[2J'"},
      {{"-input", Path("in"), "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", Path("t\x07")},
       "cannot read tagger model " + Path("t\\x07") + " ("},
      {{"-input", Path("\x9b" "1m"), "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", "none"},
       "cannot open input " + Path("\\x9b1m")},
      {{"-input", Path("in"), "-outptu", Path("out")}, "unknown option -outptu; did you mean -output?"},
  };
  for (const Case& c : cases) ExpectRefused(c.args, c.message);
  EXPECT_EQ(Files(), std::vector<std::string>{"in"});
}

TEST_F(AnnotateCli, ContextModeGivesEachSenseInItsOwnContext) {
  WriteBytes(Path("vectors.bin"), ContextModelFile(ContextModelRows(), false, true));
  WriteBytes(Path("rows.txt"), ContextModelFile(ContextModelRows(), true, false));
  WriteBytes(Path("in"), "the river bank\ncash at the bank\nbank\n");
  std::vector<std::string> args = FixtureArgs(Path("in"), Path("out"));
  args.insert(args.end(), {"-mode", "context", "-vectors", Path("vectors.bin"), "-output-rows", Path("rows.txt")});
  annotate_testing::Run run = RunAnnotate(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadBytes(Path("out")),
            "the river%&$wn:00000005n bank%&$wn:00000001n\ncash at the bank%&$wn:00000002n\nbank%&$wn:00000002n\n");

  // Counting passes over a text that uses the word for the land give its
  // lone occurrence that sense too, on any number of threads.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "river bank\n";
  WriteBytes(Path("in"), text + "bank\n");
  std::string one_thread;
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> adapted = args;
    adapted.insert(adapted.end(), {"-adapt", "2", "-adapt-weight", "4", "-threads", threads});
    run = RunAnnotate(adapted);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string out = ReadBytes(Path("out"));
    EXPECT_EQ(out.substr(out.rfind("\n", out.size() - 2) + 1), "bank%&$wn:00000001n\n") << threads;
    if (one_thread.empty()) one_thread = out;
    EXPECT_EQ(out, one_thread) << threads;
  }
  // A weight that holds to WordNet keeps its prior.
  std::vector<std::string> held = args;
  held.insert(held.end(), {"-adapt", "2", "-adapt-weight", "10000"});
  run = RunAnnotate(held);
  std::string out = ReadBytes(Path("out"));
  EXPECT_EQ(out.substr(out.rfind("\n", out.size() - 2) + 1), "bank%&$wn:00000002n\n");

  // Against a reference that uses the word for the institution, the input's
  // land gains; against one that uses it as the input does, nothing moves.
  std::string money;
  for (int i = 0; i < 40; ++i) money += "cash bank\n";
  WriteBytes(Path("money"), money);
  WriteBytes(Path("same"), text);
  for (auto [reference, last] : {std::pair{"money", "bank%&$wn:00000001n\n"}, {"same", "bank%&$wn:00000002n\n"}}) {
    std::string one_thread_out;
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> contrasted = args;
      contrasted.insert(contrasted.end(), {"-reference", Path(reference), "-threads", threads});
      run = RunAnnotate(contrasted);
      EXPECT_EQ(run.status, 0) << run.err;
      out = ReadBytes(Path("out"));
      EXPECT_EQ(out.substr(out.rfind("\n", out.size() - 2) + 1), last) << reference;
      if (one_thread_out.empty()) one_thread_out = out;
      EXPECT_EQ(out, one_thread_out) << reference << " at " << threads << " threads";
    }
  }
}

TEST_F(AnnotateCli, ContextModeRefusesMissingOrMismatchedModels) {
  WriteBytes(Path("in"), "bank\n");
  WriteBytes(Path("vectors"), ContextModelFile(ContextModelRows(), false, false));
  WriteBytes(Path("rows"), ContextModelFile(ContextModelRows(), true, true));
  std::vector<annotate_testing::ModelRow> other = ContextModelRows();
  other[1].name = "rivers";
  WriteBytes(Path("other"), ContextModelFile(other, true, false));
  std::vector<annotate_testing::ModelRow> diverged = ContextModelRows();
  diverged[4].in[1] = std::numeric_limits<float>::quiet_NaN();
  WriteBytes(Path("nan"), ContextModelFile(diverged, false, true));
  const std::vector<std::string> base = FixtureArgs(Path("in"), Path("out"));
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string model[] = {"-vectors", Path("vectors"), "-output-rows", Path("rows")};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {with({"-mode", "context", "-output-rows", Path("rows")}), "-mode context needs -vectors FILE"},
      {with({"-mode", "context", "-vectors", Path("vectors")}), "-mode context needs -output-rows FILE"},
      {with({"-vectors", Path("vectors")}), "-vectors is an option of -mode context"},
      {with({"-mode", "connected", "-adapt", "1"}), "-adapt is an option of -mode context"},
      {with({"-mode", "context", "-vectors", Path("none"), "-output-rows", Path("rows")}),
       "cannot read the word vectors (-vectors) " + Path("none") + ": No such file or directory"},
      {with({"-mode", "context", "-vectors", Path("vectors"), "-output-rows", dir_}),
       "the output rows (-output-rows) " + dir_ + " is a folder"},
      {with({"-mode", "context", "-vectors", Path("vectors"), "-output-rows", Path("other")}),
       "-output-rows " + Path("other") + " (8 rows of 2 values) does not match -vectors " + Path("vectors")},
      {with({"-mode", "context", "-vectors", Path("vectors"), "-output-rows", Path("in")}),
       "-output-rows: " + Path("in") + ": line 1: the header"},
      {with({"-mode", "context", model[0], model[1], model[2], model[3], "-context-weight", "x"}),
       "-context-weight takes a number from 0 to 1e+06, not 'x'"},
      {with({"-mode", "context", model[0], model[1], model[2], model[3], "-adapt", "-1"}),
       "-adapt takes a whole number from 0 to 100, not '-1'"},
      {{"-input", "-", "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", "none", "-mode", "context",
        model[0], model[1], model[2], model[3], "-adapt", "1"},
       "-adapt reads the input more than once: give -input a file, not -"},
      {{"-input", "-", "-output", Path("out"), "-wordnet", FixtureDir(), "-tagger", "none", "-mode", "context",
        model[0], model[1], model[2], model[3], "-reference", Path("in")},
       "-reference reads the input more than once: give -input a file, not -"},
      {with({"-mode", "context", model[0], model[1], model[2], model[3], "-reference", Path("none")}),
       "cannot read the reference text (-reference) " + Path("none")},
      {with({"-reference", Path("in")}), "-reference is an option of -mode context"},
      {{"-input", Path("in"), "-output", Path("vectors"), "-wordnet", FixtureDir(), "-tagger", "none", "-mode",
        "context", model[0], model[1], model[2], model[3]},
       "-output " + Path("vectors") + " and -vectors " + Path("vectors") + " are the same file"},
      // The glosses corpus, written before the model loads, spares its files too.
      {with({"-mode", "context", model[0], model[1], model[2], model[3], "-glosses", Path("rows")}),
       "-glosses " + Path("rows") + " and -output-rows " + Path("rows") + " are the same file"},
      {with({"-mode", "context", model[0], model[1], model[2], model[3], "-reference", Path("other"), "-glosses",
             Path("other")}),
       "-glosses " + Path("other") + " and -reference " + Path("other") + " are the same file"},
      {{"-glosses", Path("vectors"), "-vectors", Path("vectors"), "-wordnet", FixtureDir()},
       "-glosses " + Path("vectors") + " and -vectors " + Path("vectors") + " are the same file"},
      {with({"-mode", "context", "-vectors", Path("vectors"), "-output-rows", Path("vectors")}),
       "-vectors " + Path("vectors") + " and -output-rows " + Path("vectors") + " are the same file"},
      {with({"-mode", "context", "-vectors", Path("nan"), "-output-rows", Path("rows")}),
       "-vectors " + Path("nan") + ": the row of cash holds a value that is not a finite number"},
  };
  const std::string kept[] = {ReadBytes(Path("vectors")), ReadBytes(Path("rows")), ReadBytes(Path("other"))};
  for (const Case& c : cases) ExpectRefused(c.args, c.message);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in", "nan", "other", "rows", "vectors"}));
  EXPECT_EQ(ReadBytes(Path("vectors")), kept[0]);
  EXPECT_EQ(ReadBytes(Path("rows")), kept[1]);
  EXPECT_EQ(ReadBytes(Path("other")), kept[2]);
}

// The same text goes through files, through plain standard streams and through gzip on standard
// input, and must give the same bytes each time.
TEST_F(AnnotateCli, FilesAndStandardStreamsGiveTheSameCorpus) {
  // Covers the layout that must survive: a CRLF ending, an empty line, leading blanks, a tab and a
  // last line without a newline. "New York" is joined into one word with one mark, and the mark of
  // "river." comes after its full stop.
  const std::string text = "The bank of the river.\r\n\n  New York\tdogs\nbank";
  const std::string expected =
      "The bank%&$wn:00000002n of the river.%&$wn:00000005n\r\n\n  New_York%&$wn:00000006n\tdogs%&$wn:00000007n\n"
      "bank%&$wn:00000002n";
  WriteBytes(Path("in.txt"), text);
  annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("in.txt"), Path("out.txt")));
  EXPECT_EQ(run.status, 0) << run.err;
  // With "-debug 0" a successful run says nothing on either stream.
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadBytes(Path("out.txt")), expected);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.txt", "out.txt"}));

  run = RunAnnotate(FixtureArgs("-", "-"), text);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);

  // gzip through standard input; the closing summary on standard error.
  std::vector<std::string> args = FixtureArgs("-", "-");
  // Takes off "-debug" and "0", so that the run prints its summary.
  args.pop_back();
  args.pop_back();
  // The text is 45 bytes long, so 200 bytes hold its compressed form with room to spare, and a
  // single deflate call with Z_FINISH completes it.
  std::string gz(200, '\0');
  uLongf size = gz.size();
  z_stream z{};
  // Window bits of 15 with 16 added ask zlib for a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = (Bytef*)text.data(), z.avail_in = text.size(), z.next_out = (Bytef*)gz.data(), z.avail_out = size;
  deflate(&z, Z_FINISH);
  // Cuts the unused zero bytes, which would otherwise follow the gzip data into the program.
  gz.resize(z.total_out);
  deflateEnd(&z);
  run = RunAnnotate(args, gz);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  // The unterminated "bank" counts as the fourth line. The lines hold 5, 0, 3 and 1 tokens, 9 in
  // all. Six count as annotated although there are five marks, because "New York" is two tokens
  // under one mark.
  EXPECT_NE(run.err.find("4 lines, 9 tokens, 6 annotated"), std::string::npos) << run.err;
}

// An output may name an input file by another spelling, a hard link, a symbolic link or a linked
// folder. Comparing path strings would miss these, so the check has to tell whether two paths lead
// to the same file.
TEST_F(AnnotateCli, OutputThatIsAFileTheRunReadsIsRefused) {
  // A copy of the database and a model, to be sure nothing of the
  // fixture is at stake.
  std::filesystem::copy(FixtureDir(), Path("wn"));
  SaveTagger(Path("model"), annotate_testing::SmallModel());
  WriteBytes(Path("in"), "bank\n");
  // A hard link is a second name of equal rank, and resolving paths cannot lead from one name to
  // the other.
  std::filesystem::create_hard_link(Path("in"), Path("in-link"));
  std::filesystem::create_hard_link(Path("wn/data.verb"), Path("verb-link"));
  std::filesystem::create_symlink(Path("model"), Path("model-link"));
  std::filesystem::create_directory_symlink(Path("wn"), Path("wn-link"));
  struct Case {
    std::string output, tagger, named;  // named: the other file the message names
  } cases[] = {
      {Path("in"), "none", "-input " + Path("in")},
      {dir_ + "/./in", "none", "-input " + Path("in")},
      {Path("in-link"), "none", "-input " + Path("in")},
      {Path("model"), Path("model"), "-tagger " + Path("model")},
      {Path("model-link"), Path("model"), "-tagger " + Path("model")},
      {Path("wn/index.noun"), "none", "-wordnet " + Path("wn") + "/index.noun"},
      {Path("wn/data.adj"), "none", "-wordnet " + Path("wn") + "/data.adj"},
      {Path("wn/noun.exc"), "none", "-wordnet " + Path("wn") + "/noun.exc"},
      {Path("wn/cntlist.rev"), "none", "-wordnet " + Path("wn") + "/cntlist.rev"},
      {Path("verb-link"), "none", "-wordnet " + Path("wn") + "/data.verb"},
      {Path("wn-link/index.adv"), "none", "-wordnet " + Path("wn") + "/index.adv"},
  };
  for (const Case& c : cases) {
    // Read through the output path itself, so for a link this is the content of the file behind
    // it. It must be unchanged after the refused run.
    std::string before = ReadBytes(c.output);
    annotate_testing::Run run = RunAnnotate(
        {"-input", Path("in"), "-output", c.output, "-wordnet", Path("wn"), "-tagger", c.tagger, "-debug", "0"});
    EXPECT_EQ(run.status, 1) << c.output;
    // The whole of standard error is compared. The message gives the output as the user spelled it
    // and the other file under the option that names it.
    EXPECT_EQ(run.err, "lumora-annotate: -output " + c.output + " and " + c.named +
                           " are the same file: the result would overwrite what the run reads\n");
    EXPECT_EQ(ReadBytes(c.output), before) << c.output;
  }
}

TEST_F(AnnotateCli, LinksAndDevicesAsOutputAreWrittenThrough) {
  WriteBytes(Path("in"), "bank\n");
  WriteBytes(Path("target"), "old\n");
  // The link's target is relative, so it is resolved from the folder of the link and not from the
  // working directory of the run.
  std::filesystem::create_symlink("target", Path("link"));
  annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("in"), Path("link")));
  EXPECT_EQ(run.status, 0) << run.err;
  // Renaming a finished temporary file over the path would replace the link itself. The link must
  // remain, and the new text must be in the file it points to.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(ReadBytes(Path("target")), "bank%&$wn:00000002n\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"in", "link", "target"}));

  run = RunAnnotate(FixtureArgs(Path("in"), "/dev/null"));
  EXPECT_EQ(run.status, 0) << run.err;
  // Where permissions allow it, a rename onto the path would put a plain file in place of the
  // device.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// FixtureArgs already sets "-output" to the file "first", so the later "-output" must be ignored.
// Of the two modes "all" comes first and wins, which shows in the three senses on "bank"; "first"
// would give only wn:00000002n.
TEST_F(AnnotateCli, RepeatedOptionKeepsItsFirstValue) {
  WriteBytes(Path("in"), "bank\n");
  std::vector<std::string> args = FixtureArgs(Path("in"), Path("first"));
  args.insert(args.end(), {"-mode", "all", "-mode", "first", "-output", Path("second")});
  annotate_testing::Run run = RunAnnotate(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(Path("first")), "bank%&$wn:00000002n%&$wn:00000101v%&$wn:00000001n\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"first", "in"}));
}

TEST_F(AnnotateCli, OutputNameOfMostAllowedLengthIsWritten) {
  WriteBytes(Path("in"), "bank\n");
  // File systems commonly limit a name to 255 bytes, which leaves five here. A temporary name made
  // by adding a longer suffix to the output's name could not be created.
  const std::string name(250, 'n');
  annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("in"), Path(name)));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(Path(name)), "bank%&$wn:00000002n\n");
}

TEST_F(AnnotateCli, ClosedStandardInputIsRefused) {
  // A newly opened file gets the lowest free descriptor. With 0 closed, a file the run opens for
  // itself could land there and be taken for standard input, so "-input -" has to be refused.
  annotate_testing::Run run = RunAnnotate(FixtureArgs("-", Path("out")), "bank\n", [] { close(0); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "lumora-annotate: standard input is closed (-input -)\n");
  // The refusal must come before any output or temporary file is left in the folder.
  EXPECT_EQ(Files(), std::vector<std::string>{});
  // A closed stream the run does not use is no reason to stop.
  WriteBytes(Path("in"), "bank\n");
  run = RunAnnotate(FixtureArgs(Path("in"), Path("out")), "", [] { close(0); });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(Path("out")), "bank%&$wn:00000002n\n");
}

TEST_F(AnnotateCli, TerminatedRunLeavesNoTemporaryFile) {
  // The input is a FIFO that the test keeps open, so the run is surely
  // still going (its temporary file made) when the signal comes.
  std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO is kept for all three rounds, and each round must leave it as the only entry, or the
  // count of files awaited in the next one would be wrong.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // Forked by hand because the process id is needed while the program is still running.
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::string> args = FixtureArgs(fifo, Path("out"));
      // The pointers lead into the strings of args, which must therefore stay alive and unchanged
      // until execv. The cast is needed because execv takes pointers to non-const char.
      std::vector<char*> argv{const_cast<char*>(LUMORA_ANNOTATE_BINARY)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit ends the child without running the exit handlers or
      // flushing the buffers it copied from the test process.
      _exit(127);
    }
    // Opening a FIFO for writing waits until a reader has opened it, so from here on the run has
    // its input open.
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string text;
    // Makes 100000 lines of 22 bytes, 2.2 MB. That is far more than a pipe holds by default, so
    // the write below returns only after the run has read most of it.
    for (int i = 0; i < 100000; ++i) text += "the bank of the river\n";
    ASSERT_EQ(write(writer, text.data(), text.size()), ssize_t(text.size()));
    // Wait for the temporary output to appear.
    for (int tries = 0; tries < 6000 && Files().size() < 2; ++tries) usleep(10000);
    ASSERT_EQ(Files().size(), 2u) << "no temporary file seen";
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the run has ended. Closing earlier would signal end of input, and the run
    // could finish normally before the signal reached it.
    close(writer);
    // The run must die of the signal itself. Cleaning up and then calling exit would hide from the
    // parent, such as a shell, that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(Files(), std::vector<std::string>{"fifo"}) << strsignal(signal_number);
  }
}

// One line of many megabytes: of NUL bytes, of one token, of words.
TEST_F(AnnotateCli, VeryLongLinesAreAnnotatedWithTheirBytesKept) {
  // 30 MiB, or 31457280 bytes.
  const size_t size = 30 << 20;
  std::string words, annotated;
  // Each round adds 16 bytes, so 1966080 rounds give the size exactly. The double space and the
  // tab show that separators are copied as they are and not reduced to one blank.
  while (words.size() < size) {
    words += "bank  dog\triver ";
    annotated += "bank%&$wn:00000002n  dog%&$wn:00000007n\triver%&$wn:00000005n ";
  }
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"NUL bytes", std::string(size, '\0') + "\nbank\n", std::string(size, '\0') + "\nbank%&$wn:00000002n\n"},
      {"one token", "a " + std::string(size, 'x') + " bank", "a " + std::string(size, 'x') + " bank%&$wn:00000002n"},
      {"words", words + "\n", annotated + "\n"},
  };
  for (const Case& c : cases) {
    WriteBytes(Path("in"), c.in);
    annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("in"), Path("out")));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    // Compared inside EXPECT_TRUE so that a mismatch prints only the case's name and not two
    // strings of many megabytes.
    EXPECT_TRUE(ReadBytes(Path("out")) == c.out) << c.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
// Under a limit of address space the run either succeeds or ends with one
// line and exit status 1; it never aborts or leaves its temporary file.
TEST_F(AnnotateCli, RunOutOfMemoryEndsWithOneLine) {
  // At least 40 MiB in a single line, made of whole groups of "bank dog river ", so that each of
  // its words gets a mark.
  std::string line;
  while (line.size() < (size_t(40) << 20)) line += "bank dog river ";
  WriteBytes(Path("in"), line + "\n");
  int failures = 0;
  for (rlim_t megabytes : {64, 128, 192, 256, 384, 512}) {
    std::vector<std::string> args = FixtureArgs(Path("in"), Path("out"));
    // Every thread takes address space for its stack, so the number is fixed for the limits below.
    args.insert(args.end(), {"-threads", "2"});
    annotate_testing::Run run = RunAnnotate(args, "", [megabytes] {
      // Sets the soft and the hard limit alike, in bytes: 64 << 20 is 67108864.
      struct rlimit limit = {megabytes << 20, megabytes << 20};
      setrlimit(RLIMIT_AS, &limit);
    });
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    // Death by a signal or any other exit status is wrong under every limit. The test stops there,
    // as the checks below know only these two results.
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << " " << run.err;
    if (run.status == 1) {
      ++failures;
      EXPECT_EQ(run.err.rfind("lumora-annotate: ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(Files(), std::vector<std::string>{"in"});
    } else {
      // A group of 15 bytes has three words, and a mark such as "%&$wn:00000002n" is 15 bytes, so
      // the group becomes 15 + 45 = 60 bytes, four times its size. The 1 is the final newline.
      EXPECT_EQ(ReadBytes(Path("out")).size(), line.size() * 4 + 1);  // 15 bytes more per word
      // Removed so that the next limit starts with "in" alone; a failed run is checked for exactly
      // that list.
      std::filesystem::remove(Path("out"));
    }
  }
  // The lowest limit is too low for the database; the highest is plenty.
  EXPECT_GT(failures, 0);
  // Six limits are tried, so fewer than six failures means that at least one run succeeded.
  EXPECT_LT(failures, 6);
}
#endif

// The input breaks only after a valid gzip header, when the run has already begun to read. The
// header's length of 10 is given because its zero bytes would otherwise end the string after
// three.
TEST_F(AnnotateCli, FailedRunLeavesNoOutputAndKeepsAnOldOne) {
  // A gzip header followed by nonsense.
  WriteBytes(Path("bad.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "not deflate data");
  // An output from before must survive a failed run, so the new text may take its place only once
  // it is complete.
  WriteBytes(Path("out"), "old\n");
  annotate_testing::Run run = RunAnnotate(FixtureArgs(Path("bad.gz"), Path("out")));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("corrupt gzip input " + Path("bad.gz")), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(Path("out")), "old\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"bad.gz", "out"}));
}

// Tells whether both the tagger model and the real database are there. The tests that ask this
// skip themselves otherwise; they pass neither "-wordnet" nor "-tagger" and so rely on the
// program's defaults.
bool HaveRealData() { return LUMORA_HAVE_TAGGER && annotate_testing::RealWordNet(); }

// The same spelling must get a mark by its part of speech: "bank" as a verb after "They" and "You
// can", but as a noun after "The". "can" stays bare as a modal and gets a noun mark in "A can".
// The patterns leave the digits of the ids open, except for the one expected for the bank of the
// river.
TEST_F(AnnotateCli, RealWordNetAndTaggerTellSensesByPartOfSpeech) {
  if (!HaveRealData()) GTEST_SKIP() << "no WordNet in /usr/share/wordnet or no tagger model";
  WriteBytes(Path("in"),
             "They bank on it.\nThe bank of the river was steep.\nYou can bank on it.\nA can of beans.\n");
  annotate_testing::Run run = RunAnnotate({"-input", Path("in"), "-output", "-", "-debug", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // Must stop the test on failure, since the lines below index got from 0 to 3.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::regex_search(got[0], std::regex("^They bank%&\\$wn:\\d{8}v on it\\.$"))) << got[0];
  EXPECT_TRUE(std::regex_search(got[1], std::regex("^The bank%&\\$wn:09213565n of the river"))) << got[1];
  EXPECT_TRUE(std::regex_search(got[1], std::regex(" was%&\\$wn:\\d{8}v steep\\.%&\\$wn:\\d{8}a$"))) << got[1];
  EXPECT_TRUE(std::regex_search(got[2], std::regex("^You can bank%&\\$wn:\\d{8}v on it\\.$"))) << got[2];
  EXPECT_TRUE(std::regex_search(got[3], std::regex("^A can%&\\$wn:\\d{8}n of beans\\.%&\\$wn:\\d{8}n$"))) << got[3];
}

TEST_F(AnnotateCli, RealTaggerFindsAParticleApartFromItsVerb) {
  if (!HaveRealData()) GTEST_SKIP() << "no WordNet in /usr/share/wordnet or no tagger model";
  WriteBytes(Path("in"), "Look it up, please.\nShe believes  in ghosts.\r\n");
  struct Case {
    const char* mwe;
    std::string out;
  } cases[] = {
      // look_up and believe_in on the verbs; the particles as written.
      {"1", "Look%&$wn:00877101v it up, please.%&$wn:01815646v\n"
            "She believes%&$wn:00733913v  in ghosts.%&$wn:05898171n\r\n"},
      {"0", "Look%&$wn:02130542v it up,%&$wn:00096333r please.%&$wn:01815646v\n"
            "She believes%&$wn:00683298v  in ghosts.%&$wn:05898171n\r\n"},
  };
  for (const Case& c : cases) {
    annotate_testing::Run run = RunAnnotate({"-input", Path("in"), "-output", "-", "-debug", "0", "-mwe", c.mwe});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << "-mwe " << c.mwe;
    EXPECT_EQ(run.err, "");
  }
}

// Where the real tagger's tag and WordNet part ways, the neighbours give the
// part of speech: the letter that ends each synset id.
TEST_F(AnnotateCli, RealTaggerAndWordNetPartWaysAndTheNeighboursDecide) {
  if (!HaveRealData()) GTEST_SKIP() << "no WordNet in /usr/share/wordnet or no tagger model";
  struct Case {
    const char* line;
    const char* pattern;
  } cases[] = {
      {"We need more money.", " more%&\\$wn:\\d{8}a money"},                  // a determiner
      {"He met the then president.", " then%&\\$wn:\\d{8}a president"},       // an adverb
      {"He rode a chestnut horse.", " chestnut%&\\$wn:\\d{8}a horse"},        // a noun before a noun
      {"When the shooting stopped, we left.", " shooting%&\\$wn:\\d{8}n "},   // a verb after "the"
      {"Repair my shoes, please.", "^Repair%&\\$wn:\\d{8}v my"},              // a first word
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\n";
  WriteBytes(Path("in"), input);
  annotate_testing::Run run = RunAnnotate({"-input", Path("in"), "-output", "-", "-debug", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  std::string line;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << c.line;
    EXPECT_TRUE(std::regex_search(line, std::regex(c.pattern))) << line;
  }
  EXPECT_FALSE(std::getline(lines, line));
}

// Runs both programs in a row: plain text is annotated, and the trainer then makes vectors from
// the result. Words and synset ids must both come out as rows of the vector file.
TEST_F(AnnotateCli, PlainTextTrainsWordAndSynsetVectorsWithThreads) {
  if (!HaveRealData()) GTEST_SKIP() << "no WordNet in /usr/share/wordnet or no tagger model";
  std::string text;
  const char* subjects[] = {"The farmer", "A child", "My neighbour", "The old fisherman"};
  const char* actions[] = {"walked along the bank of the river", "deposited money at the bank",
                           "caught a fish in the lake", "read a book about New York"};
  // The subject changes with each sentence, and i / 4 shifts the action by one after every four.
  // Sentence 0 pairs subject 0 with action 0, and sentence 4 pairs it with action 1. All 16 pairs
  // appear within 16 sentences, and 400 sentences repeat each pair 25 times.
  for (int i = 0; i < 400; ++i) text += std::string(subjects[i % 4]) + " " + actions[(i / 4 + i) % 4] + ".\n";
  WriteBytes(Path("plain.txt"), text);
  annotate_testing::Run run =
      RunAnnotate({"-input", Path("plain.txt"), "-output", Path("corpus.txt"), "-threads", "4", "-debug", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  annotate_testing::Run train = annotate_testing::RunProgram(
      LUMORA_BINARY, {"-train", Path("corpus.txt"), "-output", Path("vectors.txt"), "-size", "8", "-iter", "1",
                      "-min-count", "2", "-threads", "2", "-debug", "0"});
  ASSERT_EQ(train.status, 0) << train.out;
  std::istringstream vectors(ReadBytes(Path("vectors.txt")));
  size_t rows = 0, size = 0, words = 0, synsets = 0, lines = 0;
  vectors >> rows >> size;
  std::string line;
  // Takes the rest of the header line, which the two reads above leave behind. Without this the
  // loop would count an empty row.
  std::getline(vectors, line);
  bool bank = false, bank_noun = false;
  while (std::getline(vectors, line)) {
    ++lines;
    // The row's name is what stands before the first blank; the numbers of its vector follow.
    std::string text = line.substr(0, line.find(' '));
    std::regex synset_id("wn:\\d{8}[nvar]");
    // Synset rows carry the bare id, without the "%&$" that ties it to a word in the corpus.
    if (std::regex_match(text, synset_id)) ++synsets;
    else ++words;
    bank |= text == "bank";
    bank_noun |= text == "wn:09213565n";
  }
  EXPECT_EQ(size, 8u);
  // The number of rows promised in the header must match the rows that follow.
  EXPECT_EQ(lines, rows);
  EXPECT_TRUE(bank);
  EXPECT_TRUE(bank_noun);
  EXPECT_GT(words, 10u);
  EXPECT_GT(synsets, 10u);
}

}  // namespace

}  // namespace lumora::annotate

namespace lumora::annotate {
namespace {

// The glosses corpus alone, or beside an annotation, and what the trainer
// makes of it: a vector for every synset of the database, the senses no
// text of the run shows included.
TEST_F(AnnotateCli, GlossesCorpusGivesEverySynsetAVector) {
  annotate_testing::Run run = RunAnnotate({"-glosses", Path("glosses.txt"), "-wordnet", FixtureDir()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  const std::string corpus = ReadBytes(Path("glosses.txt"));
  EXPECT_NE(corpus.find("bank%&$wn:00000002n depository_financial_institution%&$wn:00000002n institution a "
                        "financial institution he cashed a check at the bank\n"),
            std::string::npos)
      << corpus;

  WriteBytes(Path("in.txt"), "the bank of the river\n");
  std::vector<std::string> args = FixtureArgs(Path("in.txt"), Path("out.txt"));
  args.insert(args.end(), {"-glosses", Path("both.txt")});
  run = RunAnnotate(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(Path("both.txt")), corpus);
  EXPECT_EQ(ReadBytes(Path("out.txt")), "the bank%&$wn:00000002n of the river%&$wn:00000005n\n");

  // To standard output, but not beside an annotation written there too.
  run = RunAnnotate({"-glosses", "-", "-wordnet", FixtureDir()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, corpus);
  std::vector<std::string> both_out = FixtureArgs(Path("in.txt"), "-");
  both_out.insert(both_out.end(), {"-glosses", "-"});
  ExpectRefused(both_out, "-glosses - and -output - both write standard output: name a file for one of them");

  // The glosses may not overwrite a file the run reads.
  run = RunAnnotate({"-glosses", std::string(FixtureDir()) + "/data.noun", "-wordnet", FixtureDir()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("are the same file"), std::string::npos) << run.err;

  annotate_testing::Run trained = annotate_testing::RunProgram(
      LUMORA_BINARY, {"-train", Path("glosses.txt"), "-output", Path("vectors.txt"), "-size", "8", "-iter", "1",
                      "-min-count", "1", "-threads", "1", "-debug", "0"});
  ASSERT_EQ(trained.status, 0) << trained.out << trained.err;
  const std::string vectors = ReadBytes(Path("vectors.txt"));
  long long synsets = 0;
  for (size_t at = corpus.find('\n'), line = 0; line < corpus.size(); at = corpus.find('\n', line)) {
    std::string first = corpus.substr(line, corpus.find(' ', line) - line);
    std::string id = first.substr(first.find("%&$") + 3, 12);
    EXPECT_NE(vectors.find("\n" + id + " "), std::string::npos) << id;
    synsets++;
    line = at + 1;
  }
  EXPECT_GT(synsets, 5);
}

}  // namespace
}  // namespace lumora::annotate

namespace lumora::annotate {
namespace {

// Both spellings must print to standard output and exit with 0, without any other option being
// given.
TEST(AnnotateVersion, NamesTheProgramItsVersionAndTheBuild) {
  for (const char* flag : {"-version", "--version"}) {
    annotate_testing::Run run = RunAnnotate({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("lumora-annotate ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("built for"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace lumora::annotate
