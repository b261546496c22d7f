// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc); needs none.
#include "mpi/rank_run.h"

#include <gtest/gtest.h>

namespace {

using namespace lumora;

struct RuleCase {
  int asked;
  int ranks;
  long long sync_words;
  int used;
  int overlap = 1;
};

// The sum while the words trained elsewhere that a rank has not seen stay
// few (two intervals of every other rank), agreement beyond; a rule asked
// for is the rule used.
TEST(CombineRuleDefault, FollowsTheWordsTrainedElsewhere) {
  const RuleCase cases[] = {
      {-1, 1, 1LL << 40, 0}, {-1, 4, 5000, 0},  {-1, 4, 10000, 0}, {-1, 4, 10001, 2}, {-1, 8, 5000, 2},
      {-1, 8, 2500, 0},      {-1, 2, 30000, 0}, {-1, 2, 30001, 2}, {1, 8, 10000, 1},  {0, 8, 10000, 0},
      {-1, 4, 20000, 0, 0},  {-1, 4, 20001, 2, 0}, {-1, 8, 1LL << 62, 2},
  };
  for (const RuleCase& c : cases) {
    CombineSettings settings;
    settings.rule = c.asked;
    settings.sync_words = c.sync_words;
    settings.overlap = c.overlap;
    EXPECT_EQ(RuleFor(settings, c.ranks), c.used)
        << "asked " << c.asked << ", " << c.ranks << " ranks, every " << c.sync_words << " words, overlap "
        << c.overlap;
  }
}

struct OverlapCase {
  int asked;  // -1: not given
  long long threads, node_ranks, node_cores;
  bool used;
};

// Beside training only where each of the node's ranks has a core for its
// main thread beside its training threads; an explicit choice stands.
TEST(CombineOverlapDefault, NeedsACoreBesideTheThreads) {
  const OverlapCase cases[] = {
      {-1, 1, 4, 15, true},  {-1, 1, 7, 15, true},  {-1, 1, 8, 15, false}, {-1, 3, 4, 16, true},
      {-1, 3, 4, 15, false}, {-1, 1, 1, 1, false},  {-1, 1, 1, 2, true},   {-1, 16, 1, 16, false},
      {1, 1, 8, 15, true},   {0, 1, 4, 15, false},
  };
  for (const OverlapCase& c : cases) {
    CombineSettings settings;
    settings.overlap = c.asked;
    EXPECT_EQ(OverlapFor(settings, c.threads, c.node_ranks, c.node_cores), c.used)
        << "asked " << c.asked << ", " << c.node_ranks << " ranks of " << c.threads << " threads on "
        << c.node_cores << " cores";
  }
}

}  // namespace
