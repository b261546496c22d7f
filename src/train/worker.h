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
// RunWorker as a thread's body: a failure prints its message and ends the
// process with exit status 1.
void RunWorkerOrExit(void* worker_index, AnnotationFinder find_annotations);

// Bytes that one worker allocates for itself with vectors of `vector_size`
// floats (as a double: the product of large settings overflows 64 bits).
double WorkerMemoryBytes(long long vector_size);

}  // namespace lumora
