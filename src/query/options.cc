#include "query/options.h"

#include <charconv>

#include "base/error.h"
#include "query/row_kind.h"

namespace lumora::query {

const char* const kHelp =
    "lumora-query: nearest neighbours, senses, similarity and analogy scores and a picture\n"
    "of the vectors that lumora writes (text or binary).\n"
    "\n"
    "Usage: lumora-query -vectors FILE [options] ACTION\n"
    "\n"
    "Actions (one at most):\n"
    "  -neighbours QUERY   nearest rows by cosine; QUERY is a name or names joined by\n"
    "                      + and - (\"king - man + woman\"); '-' reads one query per line\n"
    "                      from standard input (also what happens without an action)\n"
    "  -senses WORD        the senses or synsets held for WORD, each with its cosine to\n"
    "                      the word and its 5 nearest words\n"
    "  -similarity F|DIR   Spearman and Pearson correlation and coverage over 'a b score'\n"
    "                      lines; every .txt file of a folder in one table\n"
    "  -analogies FILE     3CosAdd and 3CosMul accuracy on 'a b c d' questions\n"
    "                      (': section' lines group them)\n"
    "  -plot WORD          a 2-D picture (PCA) of WORD, its senses or synsets and their\n"
    "                      nearest words; needs -svg OUT.svg\n"
    "\n"
    "Options:\n"
    "  -vectors FILE       the vector file (required)\n"
    "  -wordnet DIR        WordNet database for labels (default /usr/share/wordnet)\n"
    "  -k N                neighbours per query (default 10)\n"
    "  -kind K             words, synsets, senses or all (default all): kinds of answers\n"
    "  -ids 0|1            1: any 12-byte name is a synset id (default 0: only wn: ids)\n"
    "  -exclude-own 0|1    1: leave out the query's own synsets, senses and words (default 1)\n"
    "  -lower 0|1          1: look names up in lower case when not found as written\n"
    "  -json 0|1           1: -similarity prints one JSON line\n"
    "  -restrict N         -analogies: only the first N rows (default 0: all)\n"
    "  -svg FILE           -plot: where the picture goes\n"
    "\n"
    "Output is TSV: rank, name, kind, cosine, lemmas, gloss (the last two for WordNet ids).\n";

namespace {

long long ParseInteger(const std::string& option, const std::string& value, long long low,
                       long long high) {
  long long v = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || ptr != value.data() + value.size() || v < low || v > high) {
    Fail("lumora-query: %s expects a whole number from %lld to %lld, not '%s'\n", option.c_str(),
         low, high, value.c_str());
  }
  return v;
}

bool ParseFlag(const std::string& option, const std::string& value) {
  return ParseInteger(option, value, 0, 1) == 1;
}

void SetAction(QueryOptions* o, const std::string& option, Action action, const std::string& value) {
  if (o->action != Action::kNone) {
    Fail("lumora-query: %s: only one action at a time\n", option.c_str());
  }
  o->action = action;
  o->argument = value;
}

}  // namespace

QueryOptions ParseOptions(const std::vector<std::string>& args) {
  QueryOptions o;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) Fail("lumora-query: %s needs a value\n", option.c_str());
    const std::string& value = args[i + 1];
    if (option == "-vectors") {
      o.vectors = value;
    } else if (option == "-wordnet") {
      o.wordnet = value;
    } else if (option == "-k") {
      o.k = static_cast<int>(ParseInteger(option, value, 1, 100000));
    } else if (option == "-kind") {
      if (value == "words") o.kinds = 1u << static_cast<unsigned>(RowKind::kWord);
      else if (value == "synsets") o.kinds = 1u << static_cast<unsigned>(RowKind::kSynset);
      else if (value == "senses") o.kinds = 1u << static_cast<unsigned>(RowKind::kSense);
      else if (value == "all") o.kinds = 7;
      else Fail("lumora-query: -kind expects words, synsets, senses or all, not '%s'\n", value.c_str());
    } else if (option == "-ids") {
      o.any_ids = ParseFlag(option, value);
    } else if (option == "-exclude-own") {
      o.exclude_own = ParseFlag(option, value);
    } else if (option == "-lower") {
      o.lower = ParseFlag(option, value);
    } else if (option == "-json") {
      o.json = ParseFlag(option, value);
    } else if (option == "-restrict") {
      o.restrict_rows = ParseInteger(option, value, 0, 1LL << 40);
    } else if (option == "-svg") {
      o.svg = value;
    } else if (option == "-neighbours") {
      SetAction(&o, option, Action::kNeighbours, value);
    } else if (option == "-senses") {
      SetAction(&o, option, Action::kSenses, value);
    } else if (option == "-similarity") {
      SetAction(&o, option, Action::kSimilarity, value);
    } else if (option == "-analogies") {
      SetAction(&o, option, Action::kAnalogies, value);
    } else if (option == "-plot") {
      SetAction(&o, option, Action::kPlot, value);
    } else {
      Fail("lumora-query: unknown option '%s' (lumora-query -h lists them)\n", option.c_str());
    }
  }
  if (o.vectors.empty()) Fail("lumora-query: -vectors FILE is required\n");
  if (o.action == Action::kPlot && o.svg.empty()) Fail("lumora-query: -plot needs -svg OUT.svg\n");
  if (o.action != Action::kPlot && !o.svg.empty()) Fail("lumora-query: -svg goes with -plot\n");
  return o;
}

}  // namespace lumora::query
