/*
 * Turns the argument list of lumora-query into a QueryOptions and holds the help text.
 * ParseOptions has the arguments split into name and value pairs against two lists of known names,
 * picks the one action in a pass over the pairs, then looks each remaining option up by name.
 * Small helpers read the numeric, 0-or-1 and kind values, falling back to the defaults that
 * QueryOptions starts with. The rules that tie options together are checked last, once every value
 * has been read.
 */
#include "query/options.h"

#include <sched.h>

#include <algorithm>

#include "base/error.h"
#include "base/option_reader.h"
#include "query/row_kind.h"

namespace lumora::query {

// The defaults and limits quoted here are typed by hand (10 neighbours, the WordNet folder, at
// most 8 threads), so a change to QueryOptions or DefaultThreads has to be repeated in this text.
const char* const kHelp =
    "lumora-query: nearest neighbours, senses, similarity and analogy scores and a picture\n"
    "of the vectors that lumora writes (text or binary).\n"
    "\n"
    "Usage: lumora-query -vectors FILE [options] ACTION\n"
    "\n"
    "Actions (one at most):\n"
    "  -neighbours QUERY   nearest rows by cosine; QUERY is a name or names joined by\n"
    "                      + and - (\"king - man + woman\"); a query that is exactly a\n"
    "                      row's name is that row (so rows named + or - can be asked\n"
    "                      about); '-' reads one query per line from standard input\n"
    "                      (also what happens without an action)\n"
    "  -senses WORD|ID     the senses or synsets held for WORD, best cosine to the word\n"
    "                      first, each with its 5 nearest words and WordNet's sense\n"
    "                      number; for a synset ID, those of each of its lemmas\n"
    "  -similarity F|DIR   Spearman and Pearson correlation and coverage over 'a b score'\n"
    "                      lines; every .txt file of a folder in one table; with\n"
    "                      -senses max|avg also the scores of the words compared by\n"
    "                      their senses (the best or the mean cosine of a sense of each)\n"
    "  -analogies FILE     3CosAdd and 3CosMul accuracy on 'a b c d' questions\n"
    "                      (': section' lines group them)\n"
    "  -plot WORD          a 2-D picture (PCA) of WORD, its senses or synsets and their\n"
    "                      nearest words; needs -svg OUT.svg\n"
    "\n"
    "Options:\n"
    "  -vectors FILE       the vector file (required)\n"
    "  -wordnet DIR        WordNet database for labels (default /usr/share/wordnet)\n"
    "  -k N                neighbours per query (default 10)\n"
    "  -kind K             words, synsets, senses or all (default all; -analogies:\n"
    "                      words): kinds of answers\n"
    "  -ids 0|1            1: any 12-byte name is a synset id (default 0: only wn: ids)\n"
    "  -exclude-own 0|1    1: leave out the query's own synsets, senses and words (default 1)\n"
    "  -lower 0|1          1: look names up in lower case when not found as written\n"
    "  -json 0|1           1: -similarity prints one JSON line\n"
    "  -restrict N         -analogies: only the first N rows (default 0: all)\n"
    "  -svg FILE           -plot: where the picture goes\n"
    "  -threads N          threads that read a binary vector file (default: the CPUs\n"
    "                      this process may use, at most 8)\n"
    "  -version            the version and what the build was made for\n"
    "\n"
    "An option given twice keeps its first value.\n"
    "Output is TSV: rank, name, kind, cosine, lemmas, gloss (the last two for WordNet ids);\n"
    "a word merged with its own synsets or senses in the list has them in a 7th column.\n"
    "A tab, line feed, carriage return or backslash in a name is written \\t, \\n, \\r, \\\\.\n";

namespace {

// Every option, actions first.
const std::vector<std::string> kActionNames = {"-neighbours", "-senses", "-similarity", "-analogies", "-plot"};
// ParseOptions hands these names, after the actions, to ReadOptions as the known options, so a new
// option needs its name here as well as a lookup below.
const std::vector<std::string> kOtherNames = {"-vectors", "-wordnet", "-k",    "-kind",     "-ids",
                                              "-exclude-own", "-lower", "-json", "-restrict", "-svg",
                                              "-threads"};

// An absent option yields `otherwise`; a given one is read as a whole number with the bounds 0 and
// 1.
bool Flag(const OptionList& given, const char* name, bool otherwise) {
  const std::string* value = FirstValue(given, name);
  return value == nullptr ? otherwise : WholeOptionValue(name, *value, 0, 1) == 1;
}

// The result is a long long so that -restrict can go up to 1LL << 40; callers that narrow it to
// int pass bounds that fit an int.
long long Whole(const OptionList& given, const char* name, long long low, long long high, long long otherwise) {
  const std::string* value = FirstValue(given, name);
  return value == nullptr ? otherwise : WholeOptionValue(name, *value, low, high);
}

// Gives a mask with bit 1 << RowKind set for each kind asked for; "all" is 7, the three lowest
// bits (1 + 2 + 4). No return follows Fail, so this relies on Fail not coming back.
unsigned KindsOf(const std::string& value) {
  if (value == "words") return 1u << static_cast<unsigned>(RowKind::kWord);
  if (value == "synsets") return 1u << static_cast<unsigned>(RowKind::kSynset);
  if (value == "senses") return 1u << static_cast<unsigned>(RowKind::kSense);
  if (value == "all") return 7;
  Fail("-kind takes words, synsets, senses or all, not '%s'", Printable(value).c_str());
}

}  // namespace

int DefaultThreads() {
  cpu_set_t cpus;
  // Counts the CPUs in the process's affinity mask rather than those of the machine: bound to 2 of
  // 64 CPUs it gives 2, unbound it gives 64, which is cut to 8 below. When the mask cannot be
  // read, one thread is used.
  int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(usable, 1, 8);
}

QueryOptions ParseOptions(const std::vector<std::string>& args) {
  std::vector<std::string> names = kActionNames;
  names.insert(names.end(), kOtherNames.begin(), kOtherNames.end());
  OptionList given = ReadOptions(args, names);
  QueryOptions o;
  // One action: the first occurrence of an action option is it; the same
  // action again is a repeated option, another one a mistake.
  const std::string* first_action = nullptr;
  // With -similarity, -senses names how words are compared through their
  // senses rather than an action of its own.
  const bool with_similarity = FirstValue(given, "-similarity") != nullptr;
  // The pairs are bound by reference because first_action keeps the address of a name in `given`
  // after its iteration ends; a copy would leave it dangling.
  for (const auto& [name, value] : given.given) {
    auto at = std::find(kActionNames.begin(), kActionNames.end(), name);
    if (at == kActionNames.end() || (with_similarity && name == "-senses")) continue;
    if (first_action == nullptr) {
      first_action = &name;
      // Action::kNone takes 0, hence the 1: -similarity is at index 2 of kActionNames and becomes
      // 3, kSimilarity. Reordering either list alone would start the wrong action.
      o.action = static_cast<Action>(1 + (at - kActionNames.begin()));
      o.argument = value;
    } else if (name != *first_action) {
      Fail("%s: only one action at a time", name.c_str());
    }
  }
  if (with_similarity) {
    if (const std::string* v = FirstValue(given, "-senses")) {
      if (*v != "max" && *v != "avg") Fail("-senses with -similarity takes max or avg, not '%s'", Printable(*v).c_str());
      o.sense_rule = *v;
    }
  }
  if (const std::string* v = FirstValue(given, "-vectors")) o.vectors = *v;
  if (const std::string* v = FirstValue(given, "-wordnet")) o.wordnet = *v;
  if (const std::string* v = FirstValue(given, "-svg")) o.svg = *v;
  if (const std::string* v = FirstValue(given, "-kind")) {
    o.kinds = KindsOf(*v);
    // Needed because 7 in `kinds` may be the default or an explicit "-kind all", and -analogies
    // has a default of its own, words.
    o.kinds_given = true;
  }
  o.k = static_cast<int>(Whole(given, "-k", 1, 100000, o.k));
  o.any_ids = Flag(given, "-ids", o.any_ids);
  o.exclude_own = Flag(given, "-exclude-own", o.exclude_own);
  o.lower = Flag(given, "-lower", o.lower);
  o.json = Flag(given, "-json", o.json);
  o.restrict_rows = Whole(given, "-restrict", 0, 1LL << 40, o.restrict_rows);
  // Without -threads the default is filled in here, so `threads` is at least 1 on return. An
  // explicit value may exceed the default's cap of 8, up to kMaxThreads.
  o.threads = static_cast<int>(Whole(given, "-threads", 1, kMaxThreads, DefaultThreads()));
  if (o.vectors.empty()) Fail("-vectors FILE is required");
  // Together with the next check this makes -plot and -svg go only as a pair; an empty -svg value
  // counts as none given.
  if (o.action == Action::kPlot && o.svg.empty()) Fail("-plot needs -svg OUT.svg");
  if (o.action != Action::kPlot && !o.svg.empty()) Fail("-svg goes with -plot");
  return o;
}

}  // namespace lumora::query
