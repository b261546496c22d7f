// lumora-annotate: writes plain text as a corpus annotated with WordNet
// synset ids, in the token format that lumora reads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "annotate/annotator.h"
#include "annotate/input.h"
#include "annotate/pipeline.h"
#include "annotate/tagger.h"
#include "annotate/wordnet.h"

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
    "  -input FILE      text to annotate; - for standard input; gzip, bzip2 or\n"
    "                   zstd input is decompressed\n"
    "  -output FILE     annotated corpus; - for standard output\n"
    "  -wordnet DIR     WordNet 3.0 database folder (default /usr/share/wordnet)\n"
    "  -tagger FILE     part-of-speech model (default: lumora-annotate.tagger\n"
    "                   beside the program); none: no parts of speech\n"
    "  -mode M          first: the most frequent sense (default); all: every\n"
    "                   sense, most frequent first; connected: the sense best\n"
    "                   linked by WordNet pointers to the senses of nearby words,\n"
    "                   weighed against frequency\n"
    "  -window N        connected mode: words to each side (default 5)\n"
    "  -mwe 0|1         join runs of up to 4 tokens that WordNet lists as one\n"
    "                   lemma, such as new_york (default 1)\n"
    "  -stopwords 0|1   leave articles, pronouns, prepositions and conjunctions\n"
    "                   unannotated (default 1)\n"
    "  -threads N       threads (default: all cores)\n"
    "  -debug N         0: quiet; 1: a closing summary on standard error (default)\n";

[[noreturn]] void Fail(const std::string& message) {
  fprintf(stderr, "lumora-annotate: %s\n", message.c_str());
  exit(1);
}

long ParseInteger(const char* option, const char* text, long low, long high) {
  errno = 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || value < low || value > high)
    Fail(std::string("option ") + option + " needs a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + ", not '" + text + "'");
  return value;
}

std::string DefaultTaggerPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lumora-annotate.tagger";
  return (self.parent_path() / "lumora-annotate.tagger").string();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1 || (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))) {
    fputs(kHelp, stdout);
    return 0;
  }
  std::string input, output, wordnet_dir = "/usr/share/wordnet", tagger_path = DefaultTaggerPath();
  Annotator annotator;
  AnnotateOptions& options = annotator.options;
  unsigned cores = std::thread::hardware_concurrency();
  int threads = cores ? int(cores) : 1;
  int debug = 1;
  for (int i = 1; i < argc; i += 2) {
    const char* option = argv[i];
    if (!strcmp(option, "-h") || !strcmp(option, "--help")) {
      fputs(kHelp, stdout);
      return 0;
    }
    if (i + 1 >= argc) Fail(std::string("option ") + option + " needs a value");
    const char* value = argv[i + 1];
    if (!strcmp(option, "-input")) input = value;
    else if (!strcmp(option, "-output")) output = value;
    else if (!strcmp(option, "-wordnet")) wordnet_dir = value;
    else if (!strcmp(option, "-tagger")) tagger_path = value;
    else if (!strcmp(option, "-mode")) {
      if (!strcmp(value, "first")) options.mode = SenseMode::kFirst;
      else if (!strcmp(value, "all")) options.mode = SenseMode::kAll;
      else if (!strcmp(value, "connected")) options.mode = SenseMode::kConnected;
      else Fail(std::string("option -mode takes first, all or connected, not '") + value + "'");
    } else if (!strcmp(option, "-window")) options.window = ParseInteger(option, value, 0, 1000);
    else if (!strcmp(option, "-mwe")) options.multiword = ParseInteger(option, value, 0, 1);
    else if (!strcmp(option, "-stopwords")) options.stopwords = ParseInteger(option, value, 0, 1);
    else if (!strcmp(option, "-threads")) threads = ParseInteger(option, value, 1, 256);
    else if (!strcmp(option, "-debug")) debug = ParseInteger(option, value, 0, INT_MAX);
    else Fail(std::string("unknown option ") + option + " (lumora-annotate -h lists them)");
  }
  if (input.empty()) Fail("option -input is missing");
  if (output.empty()) Fail("option -output is missing");

  // An output that is the input would be overwritten while it is read.
  if (input != "-" && output != "-") {
    struct stat in_stat, out_stat;
    if (stat(input.c_str(), &in_stat) == 0 && stat(output.c_str(), &out_stat) == 0 &&
        in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino)
      Fail("output " + output + " is the input; name another file");
  }

  std::string error;
  auto start = std::chrono::steady_clock::now();
  // The tagger loads beside WordNet; a fault in WordNet is named first.
  TaggerModel tagger;
  std::string tagger_error;
  bool tagger_ok = true;
  std::thread tagger_load;
  if (tagger_path != "none")
    tagger_load = std::thread([&] { tagger_ok = LoadTagger(tagger_path, &tagger, &tagger_error); });
  WordNet wordnet;
  std::string wordnet_error;
  try {
    LoadWordNet(wordnet_dir, &wordnet);
  } catch (const lumora::Error& e) {
    wordnet_error = e.what();
  }
  if (tagger_load.joinable()) tagger_load.join();
  if (!wordnet_error.empty()) Fail(wordnet_error);
  if (!tagger_ok) Fail(tagger_error);
  annotator.wordnet = &wordnet;
  if (tagger_path != "none") annotator.tagger = &tagger;
  double load_seconds = SecondsSince(start);

  InputStream in;
  if (!OpenInput(input, &in, &error)) Fail(error);

  int out_fd = 1;
  std::string temporary;
  if (output != "-") {
    std::filesystem::path path(output);
    std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    temporary = (dir / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    out_fd = mkstemp(temporary.data());
    if (out_fd < 0) Fail("cannot create output " + output + ": " + strerror(errno));
    mode_t mask = umask(0);
    umask(mask);
    fchmod(out_fd, 0666 & ~mask);
  }

  AnnotateTotals totals;
  start = std::chrono::steady_clock::now();
  // Blocks of 256 kB: small enough that the threads finish together and the
  // blocks in flight take little memory, large enough that handing them over
  // costs nothing.
  bool ok = AnnotateStream(annotator, &in, out_fd, output == "-" ? "standard output" : output, threads,
                           1 << 18, &totals, &error);
  CloseInput(&in);
  if (output != "-") {
    if (ok && close(out_fd) != 0) ok = false, error = "cannot write " + output + ": " + strerror(errno);
    if (ok && rename(temporary.c_str(), output.c_str()) != 0)
      ok = false, error = "cannot write " + output + ": " + strerror(errno);
    if (!ok) unlink(temporary.c_str());
  }
  if (!ok) Fail(error);
  double seconds = SecondsSince(start);
  if (debug > 0)
    fprintf(stderr,
            "lumora-annotate: %llu lines, %llu tokens, %llu annotated; loaded in %.2f s; "
            "annotated in %.2f s (%.0f tokens/s)\n",
            (unsigned long long)totals.lines, (unsigned long long)totals.tokens,
            (unsigned long long)totals.annotated, load_seconds, seconds,
            seconds > 0 ? totals.tokens / seconds : 0.0);
  return 0;
}
