/*
 * Reads, filters and documents the options that only a run over MPI has. ReadCombineSettings
 * starts from the defaults of CombineSettings and overwrites what the command line gives, while
 * PrintRankHelp prints those same defaults. WithoutCombineOptions gives the command line without
 * these options, so that the check for unknown options doesn't warn about them.
 */
#include "cli/rank_options.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/option_reader.h"
#include "cli/command_line.h"

namespace lumora {

namespace {

// These options are read strictly, unlike the trainer's, whose values wrap
// to 32 bits: -sync-words 5000000000 must not quietly become 705032704.
long long OptionValue(const char* name, long long fallback, int argc, char** argv) {
  const int i = ArgPos(name, argc, argv);
  // The full long long range is passed, so no limit of a particular option applies here; the
  // caller validates the settings afterwards.
  return i > 0 ? WholeOptionValue(name, argv[i + 1], LLONG_MIN, LLONG_MAX) : fallback;
}

}  // namespace

CombineSettings ReadCombineSettings(int argc, char** argv) {
  CombineSettings settings;
  settings.sync_words = OptionValue("-sync-words", settings.sync_words, argc, argv);
  settings.frequent_rows = OptionValue("-sync-rows", settings.frequent_rows, argc, argv);
  settings.rule = OptionValue("-sync-rule", settings.rule, argc, argv);
  settings.bits = OptionValue("-sync-bits", settings.bits, argc, argv);
  // Not given, the overlap is decided from the cores (-1); given, it must be 0 or 1.
  if (ArgPos("-sync-overlap", argc, argv) > 0) {
    settings.overlap = OptionValue("-sync-overlap", settings.overlap, argc, argv);
    // Without this flag a typed -1 would look the same as the default.
    settings.overlap_given = true;
  }
  settings.interleave = OptionValue("-interleave", settings.interleave, argc, argv);
  return settings;
}

// The result holds the argv pointers themselves, not copies of the texts. From "lumora -size 100
// -sync-bits 16 -interleave 1" it keeps "lumora -size 100". An option added to ReadCombineSettings
// must be listed here too.
std::vector<char*> WithoutCombineOptions(int argc, char** argv) {
  static const char* const kOptions[] = {"-sync-words", "-sync-rows",    "-sync-rule",
                                         "-sync-bits",  "-sync-overlap", "-interleave"};
  std::vector<char*> kept;
  for (int a = 0; a < argc; a++) {
    // Index 0 is the program's name and is kept whatever it says.
    bool ours = a > 0 && std::any_of(std::begin(kOptions), std::end(kOptions),
                                     [&](const char* name) { return strcmp(argv[a], name) == 0; });
    // With the loop's own step this passes over two arguments; when the option comes last, the
    // loop just ends.
    if (ours) a++;  // and its value
    else kept.push_back(argv[a]);
  }
  return kept;
}

void PrintRankHelp() {
  const CombineSettings d;
  printf("Parameters of a run over MPI (every rank reads the corpus; rank 0 writes the results):\n");
  printf("\t-sync-words <int>\n");
  printf("\t\tCombine the ranks' models every <int> words each rank has read; default is %lld\n", d.sync_words);
  printf("\t-sync-rows <int>\n");
  printf("\t\tEvery combination covers the rows of the <int> most frequent words and synsets, the rows of the\n");
  printf("\t\tnext %lld times as many every %lldth time, and so on; default is %lld (0 = all rows every time)\n",
         kBandFactor - 1, kBandFactor, d.frequent_rows);
  printf("\t-sync-rule <int>\n");
  printf("\t\tApply the sum of the ranks' changes of a row (0), divide it by the ranks that changed the row (1),\n");
  // For example, 4 ranks at 1000000 words each give 3 x 1000000 = 3000000, or 6000000 with
  // overlap, to compare with the limit.
  printf("\t\tor by how far their changes agree (2); default: 0 while (ranks - 1) x -sync-words, twice that with\n");
  printf("\t\t-sync-overlap 1, is at most %lld, 2 beyond\n", kSumRuleMaxUnseenWords);
  printf("\t-sync-bits <int>\n");
  printf("\t\tSend the changes as 16- or 32-bit floats; default is %lld\n", d.bits);
  printf("\t-interleave <int>\n");
  printf("\t\tThe ranks take the corpus's chunks in turn (1), or rank r of p trains its bytes from r/p to (r+1)/p\n");
  printf("\t\t(0); default is %lld\n", d.interleave);
  printf("\t-sync-overlap <int>\n");
  printf("\t\tExchange the changes while the threads train on (1), or let them wait for it (0); default: 1 where\n");
  printf("\t\tevery rank has a core to spare beside its threads, else 0\n");
}

}  // namespace lumora
