// lumora-annotate: writes plain text as a corpus annotated with WordNet
// synset ids, in the token format that lumora reads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/context_scorer.h"
#include "annotate/glosses.h"
#include "annotate/pipeline.h"
#include "annotate/tagger.h"
#include "annotate/wordnet.h"
#include "base/compressed_input.h"
#include "base/error.h"
#include "base/file_checks.h"
#include "base/fork_join.h"
#include "base/option_reader.h"
#include "base/result_file.h"
#include "base/version.h"
#include "wordnet/format.h"

using namespace lumora;
using namespace lumora::annotate;

namespace {

constexpr const char* kHelp =
    "lumora-annotate: annotates plain text with WordNet 3.0 synsets for lumora\n"
    "\n"
    "  lumora-annotate -input FILE -output FILE [options]\n"
    "\n"
    "Every token that WordNet knows is written with its synsets, best first:\n"
    "bank -> bank%&$wn:09213565n. Lines, separators and token order are kept.\n"
    "\n"
    "Options:\n"
    "  -input FILE      text to annotate; - for standard input; gzip, bzip2, xz\n"
    "                   or zstd input is decompressed\n"
    "  -output FILE     annotated corpus; - for standard output\n"
    "  -wordnet DIR     WordNet 3.0 database folder (default /usr/share/wordnet)\n"
    "  -tagger FILE     part-of-speech model (default: lumora-annotate.tagger\n"
    "                   beside the program); none: no parts of speech\n"
    "  -mode M          first: the most frequent sense (default); all: every\n"
    "                   sense, most frequent first; connected: the sense best\n"
    "                   linked by WordNet pointers to the senses of nearby words,\n"
    "                   weighed against frequency; context: the sense that a\n"
    "                   trained model (-vectors, -output-rows) finds likeliest\n"
    "                   among the nearby words, weighed against frequency\n"
    "  -window N        connected and context mode: words to each side (default 5)\n"
    "  -vectors FILE    context mode: the word vectors of a lumora run (-output)\n"
    "  -output-rows FILE  context mode: the output rows of the same run\n"
    "                   (-save-output), text or binary like the vectors\n"
    "  -context-weight X  context mode: weight of the context against the log\n"
    "                   of the frequency prior (default 0.5)\n"
    "  -adapt N         context mode: first N counting passes over the input\n"
    "                   (a file), each re-estimating every word's prior from\n"
    "                   the senses the corpus gives it (default 0)\n"
    "  -adapt-weight X  occurrences that WordNet's prior counts as against the\n"
    "                   corpus's (default 50)\n"
    "  -reference FILE  context mode: a general text; each word's senses that the\n"
    "                   input's contexts choose more often than the reference's\n"
    "                   gain prior (a counting pass over each; -input a file)\n"
    "  -reference-weight X  how much (default 1)\n"
    "  -mwe 0|1         join runs of up to 4 tokens that WordNet lists as one\n"
    "                   lemma, such as new_york, and give a verb the senses of\n"
    "                   its phrasal lemma, as look in \"look it up\" (default 1)\n"
    "  -stopwords 0|1   leave articles, pronouns, prepositions and conjunctions\n"
    "                   unannotated (default 1)\n"
    "  -threads N       threads (default: all cores)\n"
    "  -debug N         0: quiet; 1: a closing summary on standard error (default)\n"
    "  -glosses FILE    also write WordNet's glosses and examples as a corpus, one\n"
    "                   line per synset with its lemmas annotated with it (add it\n"
    "                   to a text so that every sense gets a vector; - for\n"
    "                   standard output); without -input and -output only this\n"
    "                   is done\n"
    "  -version         the version and the instruction set of this build\n"
    "\n"
    "An option given more than once keeps its first value.\n";

// The model beside the program (a build tree), else where an install puts
// it: share/lumora beside the program's bin/, then the configured folder.
std::string DefaultTaggerPath() {
  constexpr const char* kModel = "lumora-annotate.tagger";
  std::error_code ec;
  // The link gives the program's own path whatever the working directory or the way it was
  // started.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without that path the bare file name is left, which is looked up in the working directory.
  if (ec) return kModel;
  std::filesystem::path beside = self.parent_path() / kModel;
  // Passing ec keeps exists from throwing: a folder that cannot be examined counts as not having
  // the model, and the search goes on.
  if (std::filesystem::exists(beside, ec)) return beside.string();
#ifdef LUMORA_DATA_DIR_FROM_BIN
  std::filesystem::path installed = self.parent_path() / LUMORA_DATA_DIR_FROM_BIN / kModel;
  // Normalising removes steps back up the path: /opt/bin/../share/lumora becomes
  // /opt/share/lumora, which reads better in messages.
  if (std::filesystem::exists(installed, ec)) return installed.lexically_normal().string();
#endif
#ifdef LUMORA_DATA_DIR
  std::filesystem::path configured = std::filesystem::path(LUMORA_DATA_DIR) / kModel;
  if (std::filesystem::exists(configured, ec)) return configured.string();
#endif
  return beside.string();  // named in the message when it is missing
}

// The steady clock is used because a change of the system time during the run would distort a
// wall-clock difference.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The files the WordNet load reads in its folder.
std::vector<NamedFile> WordNetFiles(const std::string& dir) {
  std::vector<NamedFile> files;
  for (std::string& path : wordnet::DatabaseFiles(dir)) files.push_back({"-wordnet", std::move(path)});
  return files;
}

// A closed standard stream would be taken by the next file opened (the
// temporary output could be read back as the input, or get the messages):
// refuse one the run uses, and give the others /dev/null.
void GuardStandardStreams(bool reads_stdin, bool writes_stdout) {
  // F_GETFD changes nothing and fails on a descriptor that is not open, which makes it a plain
  // test for a closed stream.
  if (reads_stdin && fcntl(0, F_GETFD) < 0) Fail("standard input is closed (-input -)");
  if (writes_stdout && fcntl(1, F_GETFD) < 0) Fail("standard output is closed (-output -)");
  // The order matters: open returns the lowest free descriptor, so going upwards each hole is
  // filled by its own number. With only 1 closed, 0 is passed over and open returns 1, which is
  // kept for the rest of the run.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) {
      int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) close(null);  // a lower one was free after all
    }
}

// Writes the glosses corpus to `path` ("-": standard output), which may be
// none of `others` nor a WordNet file.
void WriteGlosses(const std::string& path, const std::string& wordnet_dir, std::vector<NamedFile> others) {
  if (path == "-") {
    for (const NamedFile& f : others)
      if (f.written && f.path == "-")
        Fail("-glosses - and %s - both write standard output: name a file for one of them", f.option.c_str());
    WriteGlossCorpus(wordnet_dir, stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) Fail("cannot write standard output: %s", strerror(errno));
    return;
  }
  std::vector<NamedFile> files = {{"-glosses", path, true}};
  for (NamedFile& f : others) files.push_back(std::move(f));
  for (NamedFile& f : WordNetFiles(wordnet_dir)) files.push_back(std::move(f));
  CheckWrittenFilesDistinct(files);
  CheckCreatable(path, "glosses corpus");
  ResultFile result;
  if (!OpenResultFile(&result, path.c_str()))
    Fail("cannot create the glosses corpus %s: %s", Printable(path).c_str(), strerror(errno));
  WriteGlossCorpus(wordnet_dir, result.file);
  if (!CommitResultFile(&result))
    Fail("cannot write the glosses corpus %s: %s", Printable(path).c_str(), strerror(errno));
}

void Run(const std::vector<std::string>& args) {
  static const std::vector<std::string> kNames = {"-input", "-output", "-wordnet", "-tagger", "-mode", "-window",
                                                  "-mwe", "-stopwords", "-threads", "-debug", "-glosses",
                                                  "-vectors", "-output-rows", "-context-weight", "-adapt",
                                                  "-adapt-weight", "-reference", "-reference-weight"};
  OptionList given = ReadOptions(args, kNames);
  auto value = [&](const char* name) { return FirstValue(given, name); };
  const std::string wordnet_dir = value("-wordnet") ? *value("-wordnet") : "/usr/share/wordnet";
  // The files named to be read (WordNet's apart), which no output may replace.
  auto read_files = [&](const std::string& tagger_path) {
    std::vector<NamedFile> files;
    if (value("-input") && *value("-input") != "-") files.push_back({"-input", *value("-input")});
    if (tagger_path != "none") files.push_back({"-tagger", tagger_path});
    for (const char* name : {"-vectors", "-output-rows", "-reference"})
      if (value(name)) files.push_back({name, *value(name)});
    return files;
  };
  const std::string* glosses = value("-glosses");
  if (glosses && !value("-input") && !value("-output")) {
    WriteGlosses(*glosses, wordnet_dir, read_files(value("-tagger") ? *value("-tagger") : "none"));
    return;
  }
  if (!value("-input")) Fail("-input is missing (lumora-annotate -h lists the options)");
  if (!value("-output")) Fail("-output is missing (lumora-annotate -h lists the options)");
  const std::string input = *value("-input"), output = *value("-output");
  const std::string tagger_path = value("-tagger") ? *value("-tagger") : DefaultTaggerPath();
  Annotator annotator;
  AnnotateOptions& options = annotator.options;
  if (const std::string* mode = value("-mode")) {
    if (*mode == "first") options.mode = SenseMode::kFirst;
    else if (*mode == "all") options.mode = SenseMode::kAll;
    else if (*mode == "connected") options.mode = SenseMode::kConnected;
    else if (*mode == "context") options.mode = SenseMode::kContext;
    else Fail("-mode takes first, all, connected or context, not '%s'", Printable(*mode).c_str());
  }
  const bool context_mode = options.mode == SenseMode::kContext;
  for (const char* name :
       {"-vectors", "-output-rows", "-context-weight", "-adapt", "-adapt-weight", "-reference", "-reference-weight"})
    if (value(name) && !context_mode) Fail("%s is an option of -mode context", name);
  if (context_mode && !value("-vectors"))
    Fail("-mode context needs -vectors FILE, the word vectors of a lumora run (-output)");
  if (context_mode && !value("-output-rows"))
    Fail("-mode context needs -output-rows FILE, the output rows of the same run (-save-output)");
  ContextScoring scoring;
  int adapt_rounds = 0;
  if (const std::string* v = value("-context-weight")) scoring.weight = RealOptionValue("-context-weight", *v, 0, 1e6);
  if (const std::string* v = value("-adapt")) adapt_rounds = int(WholeOptionValue("-adapt", *v, 0, 100));
  if (const std::string* v = value("-adapt-weight"))
    scoring.adapt_weight = RealOptionValue("-adapt-weight", *v, 1e-6, 1e12);
  const std::string* reference = value("-reference");
  if (const std::string* v = value("-reference-weight"))
    scoring.reference_weight = RealOptionValue("-reference-weight", *v, 0, 1e6);
  if (const std::string* v = value("-window")) options.window = int(WholeOptionValue("-window", *v, 0, 1000));
  if (const std::string* v = value("-mwe")) options.multiword = WholeOptionValue("-mwe", *v, 0, 1);
  if (const std::string* v = value("-stopwords")) options.stopwords = WholeOptionValue("-stopwords", *v, 0, 1);
  unsigned cores = std::thread::hardware_concurrency();
  int threads = cores ? int(std::min(cores, 256u)) : 1;
  if (const std::string* v = value("-threads")) threads = int(WholeOptionValue("-threads", *v, 1, 256));
  long long debug = 1;
  if (const std::string* v = value("-debug")) debug = WholeOptionValue("-debug", *v, 0, INT_MAX);

  // Every check before the long load: the streams, the names, the output.
  GuardStandardStreams(input == "-", output == "-");
  if (output != "-") {
    std::vector<NamedFile> files = {{"-output", output, true}};
    for (NamedFile& f : read_files(tagger_path)) files.push_back(std::move(f));
    for (NamedFile& f : WordNetFiles(wordnet_dir)) files.push_back(std::move(f));
    CheckWrittenFilesDistinct(files);
    CheckCreatable(output, "output");
  }
  if (context_mode) {
    CheckInputFile(*value("-vectors"), "word vectors (-vectors)", false);
    CheckInputFile(*value("-output-rows"), "output rows (-output-rows)", false);
    if (reference) CheckInputFile(*reference, "reference text (-reference)", true);
  }
  // The counting passes read the input again.
  if (adapt_rounds > 0 && input == "-") Fail("-adapt reads the input more than once: give -input a file, not -");
  if (reference && input == "-") Fail("-reference reads the input more than once: give -input a file, not -");
  if (glosses) {
    std::vector<NamedFile> others = {{"-output", output, true}};
    for (NamedFile& f : read_files(tagger_path)) others.push_back(std::move(f));
    WriteGlosses(*glosses, wordnet_dir, others);
  }
  CompressedInput in;
  OpenCompressedInput(input, &in);

  auto start = std::chrono::steady_clock::now();
  // The tagger loads beside WordNet; a fault in WordNet is named first.
  TaggerModel tagger;
  std::exception_ptr tagger_failure;
  WordNet wordnet;
  FirstFailure failure;
  ForkJoin(
      tagger_path != "none" ? 1 : 0,
      [&](long long) {
        try {
          LoadTagger(tagger_path, &tagger);
        } catch (...) {
          tagger_failure = std::current_exception();
        }
      },
      failure,
      [&] {
        try {
          LoadWordNet(wordnet_dir, &wordnet);
        } catch (const Error& error) {
          Fail("%s", Printable(error.what()).c_str());
        }
      });
  if (tagger_failure) std::rethrow_exception(tagger_failure);
  annotator.wordnet = &wordnet;
  if (tagger_path != "none") annotator.tagger = &tagger;
  ContextModel model;
  if (context_mode) {
    LoadContextModel(wordnet, *value("-vectors"), *value("-output-rows"), &model);
    scoring.model = &model;
    annotator.context = &scoring;
  }
  double load_seconds = SecondsSince(start);

  // Counting passes read the input before it is annotated.
  SenseCounts counts;
  double adapt_seconds = 0;
  int passes = 0;
  if (context_mode && (adapt_rounds > 0 || reference)) {
    auto adapt_start = std::chrono::steady_clock::now();
    CloseCompressedInput(&in);
    passes = CountSenses(annotator, &scoring, input, reference, adapt_rounds, threads, &counts);
    OpenCompressedInput(input, &in);
    adapt_seconds = SecondsSince(adapt_start);
  }

  ResultFile result;
  FILE* out = stdout;
  std::string out_name = "standard output";
  if (output != "-") {
    out_name = Printable(output);
    if (!OpenResultFile(&result, output.c_str()))
      Fail("cannot create the output %s: %s", out_name.c_str(), strerror(errno));
    out = result.file;
  }

  AnnotateTotals totals;
  start = std::chrono::steady_clock::now();
  // Blocks of 256 kB: small enough that the threads finish together and the
  // blocks in flight take little memory, large enough that handing them over
  // costs nothing.
  AnnotateStream(annotator, &in, out, out_name, threads, 1 << 18, &totals);
  CloseCompressedInput(&in);
  if (output != "-") {
    if (!CommitResultFile(&result)) Fail("cannot write %s: %s", out_name.c_str(), strerror(errno));
  } else if (fflush(stdout) != 0) {
    Fail("cannot write standard output: %s", strerror(errno));
  }
  double seconds = SecondsSince(start);
  char adapt_note[64] = "";
  if (passes > 0) snprintf(adapt_note, sizeof adapt_note, " after %d counting passes in %.2f s", passes, adapt_seconds);
  if (debug > 0)
    fprintf(stderr,
            "lumora-annotate: %llu lines, %llu tokens, %llu annotated; loaded in %.2f s; "
            "annotated in %.2f s (%.0f tokens/s)%s\n",
            (unsigned long long)totals.lines, (unsigned long long)totals.tokens,
            (unsigned long long)totals.annotated, load_seconds, seconds,
            seconds > 0 ? totals.tokens / seconds : 0.0, adapt_note);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Running the program without arguments prints the help and succeeds; it is not treated as a
  // missing option.
  if (args.empty() || AsksForHelp(args)) {
    fputs(kHelp, stdout);
    return 0;
  }
  // The version is printed only when asked for alone. Next to other arguments it goes to Run,
  // whose list of names does not include it.
  if (args.size() == 1 && (args[0] == "-version" || args[0] == "--version")) {
    fputs(VersionText("lumora-annotate").c_str(), stdout);
    return 0;
  }
  return lumora::ExitStatusOf([&] { Run(args); }, lumora::ErrorVoice{"lumora-annotate: ", stderr});
}
