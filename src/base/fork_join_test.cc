/*
 * Runs ForkJoin with small thread counts and checks that an error from a part or from the caller
 * stops the waiting parts and comes back after the join. Waiting parts poll Stopping(), so a lost
 * stop request would show as a hang, not as a failed expectation.
 */
#include "base/fork_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/error.h"
#include "testing/test_support.h"

namespace lumora {
namespace {

TEST(ForkJoinThreads, TheFirstFailureStopsTheOthersAndReachesTheCaller) {
  FirstFailure failure;
  std::atomic<int> stopped{0};
  std::string message = testing_support::FailureOf([&] {
    ForkJoin(4, [&](long long i) {
      if (i == 2) Fail("part %lld failed", i);
      // The others would run for ever unless told to stop.
      while (!failure.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stopped++;
    }, failure);
  });
  EXPECT_EQ(message, "ERROR: part 2 failed\n");
  // Parts 0, 1 and 3 leave their loops and count themselves; part 2 throws before the increment.
  EXPECT_EQ(stopped.load(), 3);
}

TEST(ForkJoinThreads, EveryPartRunsOnceAndTheCallerWorksMeanwhile) {
  FirstFailure failure;
  std::atomic<long long> sum{0};
  bool caller_ran = false;
  ForkJoin(5, [&](long long i) { sum += i + 1; }, failure, [&] { caller_ran = true; });
  // 1 + 2 + 3 + 4 + 5 for indexes 0 to 4.
  EXPECT_EQ(sum.load(), 15);
  EXPECT_TRUE(caller_ran);
  EXPECT_FALSE(failure.Failed());
}

TEST(ForkJoinThreads, AFailureOfTheCallerIsRethrownAfterTheJoin) {
  FirstFailure failure;
  std::atomic<bool> ended{false};
  EXPECT_EQ(testing_support::FailureOf([&] {
              ForkJoin(1, [&](long long) {
                while (!failure.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ended = true;
              }, failure, [] { Fail("the caller failed"); });
            }),
            "ERROR: the caller failed\n");
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace lumora
