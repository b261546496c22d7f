#pragma once

// A training worker: reads its slice of the corpus sentence by sentence
// (CorpusReader), trains every position of a sentence (TrainingStep) and
// reports its progress and lowers the learning rate as it goes (Schedule).

#include "base/settings.h"
#include "train/model.h"
#include "train/progress.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Everything a run's workers share: read-only settings and vocabularies,
// the model whose matrices they update, and the shared progress.
struct TrainingRun {
  const Settings* settings;
  const Vocabulary* words;
  const Vocabulary* synsets;  // synsets or senses
  Model* model;
  Progress* progress;
  long long file_size;  // bytes of the training file, split among the workers
};

// Looks up the annotations of an annotated token in the synset vocabulary and
// writes the indices found, in annotation order, to `found`; returns how
// many. Synset mode keys them by synset id, sense mode by sense key.
typedef int (*AnnotationFinder)(const Vocabulary& synsets, const char* token, int* found);
int FindSynsets(const Vocabulary& synsets, const char* token, int* found);
// The lookup both share: synset ids, or sense keys formed with `word`.
int FindAnnotationKeys(const Vocabulary& synsets, const char* token, const char* word, int* found);
int FindSenses(const Vocabulary& synsets, const char* token, int* found);

// The worker frame shared by both modes. Fails when the training file
// cannot be opened.
void RunWorker(const TrainingRun& run, long long worker_index, AnnotationFinder find_annotations);

// What a worker thread is started with.
struct WorkerStart {
  const TrainingRun* run;
  long long worker_index;
};

// Thread entries (the argument is a WorkerStart): RunWorker in one mode,
// where a failure prints its message and ends the process with exit status 1.
void* TrainSynsetsModelThread(void* start);
void* TrainSensesModelThread(void* start);
void RunWorkerOrExit(void* start, AnnotationFinder find_annotations);

// Bytes that one worker allocates for itself with vectors of `vector_size`
// floats (as a double: the product of large settings overflows 64 bits).
double WorkerMemoryBytes(long long vector_size);

}  // namespace lumora
