#include "train/schedule.h"

#include <cstdio>
#include <ctime>

#include "train/shared_run.h"

namespace lumora {

Schedule MakeSchedule(const Settings& settings, long long train_words, Progress& progress) {
  Schedule schedule;
  schedule.progress = &progress;
  schedule.starting_alpha = settings.alpha;
  schedule.planned = settings.iter * train_words + 1;
  schedule.debug_mode = settings.debug_mode;
  return schedule;
}

// Adds words to the count and returns the count with them: the process's
// own, or the estimate of all processes' in a shared run.
static long long AddWords(Schedule& s, long long words) {
  if (s.shared) return s.shared->report_words(s.shared->context, words);
  return s.progress->AddWords(words);
}

void ReportProgress(Schedule& s, long long slice_words) {
  long long words_so_far = AddWords(s, slice_words - s.reported);
  if (s.debug_mode > 1) {
    long long now = static_cast<long long>(clock());
    s.progress->SetLineOpen();
    printf("%cAlpha: %f  Progress: %.2f%%  Words/thread/sec: %.2fk  ", 13, s.progress->Alpha(),
           words_so_far / static_cast<float>(s.planned) * 100,
           words_so_far / (static_cast<float>(now - s.progress->Start() + 1) / static_cast<float>(1000000) * 1000));
    fflush(stdout);
  }
  float next = s.starting_alpha * (1 - words_so_far / static_cast<float>(s.planned));
  if (next < s.starting_alpha * kAlphaFloorRatio) next = static_cast<float>(s.starting_alpha * kAlphaFloorRatio);
  s.progress->SetAlpha(next);
  s.reported = slice_words;
}

void FinishPass(Schedule& s, long long slice_words) {
  AddWords(s, slice_words - s.reported);
  s.reported = 0;
}

}  // namespace lumora
