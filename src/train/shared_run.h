#pragma once

namespace lumora {

// A run shared with other processes (the ranks of an MPI job): this
// process's part of the corpus and of its words, and where the workers report
// the words they read.
struct SharedRun {
  long long first_byte;    // the workers split [first_byte, first_byte + bytes)
  long long bytes;
  long long words;         // and share this many words per pass
  long long first_worker;  // index of this process's worker 0 among all processes' workers
  long long report_interval;  // words a worker reads between reports
  // Takes a worker's words since its last report and returns the words all
  // processes have read (an estimate between combinations); may wait.
  long long (*report_words)(void* context, long long words);
  // After a worker's last report, or its failure (recorded by then).
  void (*finish_worker)(void* context);
  void* context;
};

}  // namespace lumora
