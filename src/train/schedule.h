#pragma once

// The learning-rate schedule of one worker: every so many words the worker
// adds what it has read to the shared count, prints the progress line and
// sets the shared rate from the count. The rate falls linearly with the
// words read by all workers, to a floor of 1/10000 of the starting rate.

#include "base/settings.h"
#include "train/progress.h"
#include "train/shared_run.h"

namespace lumora {

constexpr long long kProgressInterval = 10000;
constexpr double kAlphaFloorRatio = 0.0001;

struct Schedule {
  Progress* progress = nullptr;
  const SharedRun* shared = nullptr;  // set: the words go there
  float starting_alpha = 0;
  long long planned = 1;   // iter * train_words + 1
  int debug_mode = 0;
  long long reported = 0;  // words of the slice already added to the count
  long long report_interval = kProgressInterval;
};

Schedule MakeSchedule(const Settings& settings, long long train_words, Progress& progress);

// True when the slice has read enough words since the last report.
inline bool ReportDue(const Schedule& schedule, long long slice_words) {
  return slice_words - schedule.reported > schedule.report_interval;
}

// Adds the words read since the last report, prints the progress line (with
// debug mode above 1) and lowers the shared rate.
void ReportProgress(Schedule& schedule, long long slice_words);

// Adds what the slice read since the last report, at the end of a pass, and
// starts the next pass from zero.
void FinishPass(Schedule& schedule, long long slice_words);

}  // namespace lumora
