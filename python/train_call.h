#pragma once

// A training run inside the calling process, as the lumora program runs it:
// the same reading and checking of the options, the same phases, the same
// output file; the trained rows come back in memory as well. The calling
// thread is lent to `poll` about every 100 ms while the workers run; when
// it returns false the workers are asked to stop, and the run ends without
// writing anything.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/vector_rows.h"

namespace lumora::python {

struct TrainOutcome {
  std::shared_ptr<VectorRows> rows;  // null when the run was stopped
  bool stopped = false;
  long long words_done = 0, words_planned = 0;
  double seconds = 0;  // of the training phase, wall time, as the program's closing line counts it
};

// `args` is the trainer's command line ("lumora", "-train", FILE, ...).
// `poll(words_done, words_planned)` runs on the calling thread.
TrainOutcome TrainInProcess(const std::vector<std::string>& args,
                            const std::function<bool(long long, long long)>& poll);

}  // namespace lumora::python
