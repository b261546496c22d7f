// Runs under mpirun with 2 to 4 ranks (see ranks_test_main.cc); needs none.
#include "dist/rank_run.h"

#include <gtest/gtest.h>

namespace {

using namespace lumora;

struct RuleCase {
  int asked;
  int ranks;
  long long sync_words;
  int used;
};

// The sum while the words trained elsewhere between combinations stay few
// (combinations no closer than a progress report, 10,000 words), agreement
// beyond; a rule asked for is the rule used.
TEST(CombineRuleDefault, FollowsTheWordsTrainedElsewhere) {
  const RuleCase cases[] = {
      {-1, 1, 1LL << 40, 0}, {-1, 4, 10000, 0}, {-1, 5, 10000, 0}, {-1, 6, 10000, 2}, {-1, 8, 10000, 2},
      {-1, 8, 1000, 2},      {-1, 2, 40000, 0}, {-1, 2, 40001, 2}, {1, 8, 10000, 1},  {0, 8, 10000, 0},
  };
  for (const RuleCase& c : cases) {
    CombineSettings settings;
    settings.rule = c.asked;
    settings.sync_words = c.sync_words;
    EXPECT_EQ(RuleFor(settings, c.ranks), c.used)
        << "asked " << c.asked << ", " << c.ranks << " ranks, every " << c.sync_words << " words";
  }
}

}  // namespace
