#pragma once

#include <functional>

#include "base/fork_join.h"

#include "base/settings.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/worker.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Refuses, before any work is done, an output or vocabulary file that could
// not be created later. Nothing is created or emptied by the check.
void CheckOutputPaths(const Settings& settings);

// Refuses, before any work is done, a corpus that training cannot use: a
// pipe or device when training would read it again, or a compressed file.
void CheckCorpus(const Settings& settings);

// Refuses, before any work is done, a training run whose memory for the
// workers and the word classes alone is more than the process can have.
void CheckMemoryNeeds(const Settings& settings);

// Runs one job: the vocabulary phase, then (with an output file) the
// training phase and the output.
void TrainModel(const Settings& settings);

// The steps of TrainModel, for a driver that runs them in its own order.
// Reads or builds the vocabularies, saves the word vocabulary when asked and
// returns the size of the training file.
long long VocabularyPhase(const Settings& settings, Vocabulary& words, Vocabulary& synsets);
// Fills the sigmoid table, the matrices, the codes and the sampling tables.
void PrepareModel(const Settings& settings, Vocabulary& words, Vocabulary& synsets, Model& model);
// Runs the training workers and joins them; `while_training`, when given,
// runs on the calling thread in between. The first failure of any of them
// (recorded in `failure`, which the others see) is rethrown after the join.
// `worker_starts`, when given, runs on each worker's thread before it
// trains, and may fail it (the MPI build's test of a failing rank).
void RunWorkers(const TrainingRun& run, FirstFailure& failure, const std::function<void()>& while_training = {},
                const std::function<void(long long)>& worker_starts = {});
// Checks the trained vectors and writes the output file.
void WriteResult(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets, const Model& model,
                 const Progress& progress);

}  // namespace lumora
