#include "train/schedule.h"

#include <algorithm>
#include <cmath>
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

// "m:ss", or "h:mm:ss" from an hour on.
static void FormatDuration(double seconds, char* text, size_t size) {
  const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
  if (whole >= 3600)
    snprintf(text, size, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    snprintf(text, size, "%lld:%02lld", whole / 60, whole % 60);
}

// The time fields a terminal's progress line ends with; the time left
// assumes the rest goes at the speed so far.
static void PrintTimes(const Progress& progress, long long words_so_far, long long planned) {
  const double elapsed = progress.Elapsed();
  const double done = words_so_far > 0 ? static_cast<double>(words_so_far) : 1.0;
  const double left = elapsed * std::max(0.0, static_cast<double>(planned) - done) / done;
  char elapsed_text[32], left_text[32];
  FormatDuration(elapsed, elapsed_text, sizeof(elapsed_text));
  FormatDuration(left, left_text, sizeof(left_text));
  printf("Elapsed: %s  Left: %s  ", elapsed_text, left_text);
}

void ReportProgress(Schedule& s, long long slice_words) {
  long long words_so_far = AddWords(s, slice_words - s.reported);
  if (s.debug_mode > 1) {
    long long now = static_cast<long long>(clock());
    s.progress->SetLineOpen();
    printf("%cAlpha: %f  Progress: %.2f%%  Words/thread/sec: %.2fk  ", 13, s.progress->Alpha(),
           words_so_far / static_cast<float>(s.planned) * 100,
           words_so_far / (static_cast<float>(now - s.progress->Start() + 1) / static_cast<float>(1000000) * 1000));
    if (s.progress->Terminal()) PrintTimes(*s.progress, words_so_far, s.planned);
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
