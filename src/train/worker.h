#pragma once

namespace lumora {

// Training worker entries: the argument is the worker's index, carried as a
// pointer-sized integer.
void* TrainSynsetsModelThread(void* worker_index);
void* TrainSensesModelThread(void* worker_index);

// Looks up the annotations of an annotated token in the synset vocabulary and
// writes the indices found, in annotation order, to `found`; returns how
// many. Synset mode keys them by synset id, sense mode by sense key.
typedef int (*AnnotationFinder)(const char* token, int* found);
int FindSynsets(const char* token, int* found);
// The lookup both share: synset ids, or sense keys formed with `word`.
int FindAnnotationKeys(const char* token, const char* word, int* found);
int FindSenses(const char* token, int* found);

// The worker frame shared by both modes.
void RunWorker(long long worker_index, AnnotationFinder find_annotations);

// A run shared with other processes (the ranks of an MPI job): this
// process's part of the corpus and of its words, and where the workers report
// the words they read. Left null, the process trains the whole corpus alone.
struct SharedRun {
  long long first_byte;  // the workers split [first_byte, first_byte + bytes)
  long long bytes;
  long long words;       // and share this many words per pass
  long long first_worker;  // index of this process's worker 0 among all processes' workers
  // Takes a worker's words since its last report and returns the words all
  // processes have read (an estimate between combinations); may wait.
  long long (*report_words)(void* context, long long words);
  void (*finish_worker)(void* context);  // after a worker's last report
  // Ends the whole run after a worker's failure (its message is out).
  void (*end_run)(int status);
  void* context;
};
extern SharedRun* shared_run;

// RunWorker as a thread's body: a failure prints its message and ends the
// process with exit status 1.
void RunWorkerOrExit(void* worker_index, AnnotationFinder find_annotations);

// Bytes that one worker allocates for itself with vectors of `vector_size`
// floats (as a double: the product of large settings overflows 64 bits).
double WorkerMemoryBytes(long long vector_size);

}  // namespace lumora
