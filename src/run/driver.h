#pragma once

// The run of one training job, below both trainer programs: the vocabulary
// phase, the model's set-up, the workers and the result, in one sequence of
// phases. A process that shares the job with others (an MPI rank) runs the
// same phases with hooks for what it does between them.

#include <functional>

#include "base/fork_join.h"
#include "base/settings.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/shared_run.h"
#include "train/worker.h"
#include "vocab/vocab_table.h"

namespace lumora {

// What a process that shares the run does between its phases; left empty,
// the process runs the job alone.
struct PhaseHooks {
  bool speaks = true;         // prints the run's first line
  bool writes_result = true;  // checks the vectors and writes the output
  // Fills the vocabularies and returns the corpus's size in bytes, instead
  // of VocabularyPhase (which a process may run and then share).
  std::function<long long(Vocabulary& words, Vocabulary& synsets)> vocabulary;
  // Once the model is ready: readies `chunks` for this process's part of
  // the corpus and returns that part (null: all of it, PrepareChunks).
  std::function<const SharedRun*(Model& model, const Vocabulary& words, long long file_size, ChunkHandout& chunks)>
      share;
  // What the workers record their failure in and look at to stop (null:
  // the run's own); a process that waits for them elsewhere watches it too.
  FirstFailure* failure = nullptr;
  // On the calling thread while the workers train, and on each worker's
  // thread before it trains (RunWorkers).
  std::function<void()> while_training;
  std::function<void(long long)> worker_starts;
  // After the workers, before the result; `seconds` of training, wall time.
  std::function<void(double seconds, const Progress& progress)> after_training;
};

// Runs one job: the vocabulary phase, then (with an output file) the
// training phase and the output.
void RunPhases(const Settings& settings, const PhaseHooks& hooks);
inline void TrainModel(const Settings& settings) { RunPhases(settings, {}); }

// The phases one by one.
// Reads or builds the vocabularies, saves the word vocabulary when asked and
// returns the size of the training file (measured only when training
// follows or the vocabulary was read, else 0; 0 for a compressed one, which
// is not sliced by bytes). `announces`: the pass that builds the vocabulary
// opens with its line on standard output.
long long VocabularyPhase(const Settings& settings, Vocabulary& words, Vocabulary& synsets, bool announces = true);
// Fills the sigmoid table, the matrices, the codes and the sampling tables.
void PrepareModel(const Settings& settings, Vocabulary& words, Vocabulary& synsets, Model& model);
// Runs the training workers and joins them; `while_training`, when given,
// runs on the calling thread in between. The first failure of any of them
// (recorded in `failure`, which the others see) is rethrown after the join.
// `worker_starts`, when given, runs on each worker's thread before it
// trains, and may fail it; `worker_ends` runs there once it has ended,
// however it ended (its failure recorded first). A compressed corpus that
// more than one worker trains on is read beside them (train/chunk_queue.h).
void RunWorkers(const TrainingRun& run, FirstFailure& failure, const std::function<void()>& while_training = {},
                const std::function<void(long long)>& worker_starts = {},
                const std::function<void(long long)>& worker_ends = {});
// Checks the trained vectors and writes the output file.
void WriteResult(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets, const Model& model,
                 const Progress& progress);

}  // namespace lumora
