#pragma once

namespace lumora {

// Refuses, before any work is done, an output or vocabulary file that could
// not be created later. Nothing is created or emptied by the check.
void CheckOutputPaths();

// Refuses, before any work is done, a corpus that training cannot use: a
// pipe or device when training would read it again, or a compressed file.
void CheckCorpus();

// Refuses, before any work is done, a training run whose memory for the
// workers and the word classes alone is more than the process can have.
void CheckMemoryNeeds();

// Runs one job: the vocabulary phase, then (with an output file) the
// training phase and the output.
void TrainModel();

// The steps of TrainModel, for a driver that runs them in its own order.
// Reads or builds the vocabularies and saves the word vocabulary when asked.
void VocabularyPhase();
// Allocates and fills the matrices, the codes and the sampling tables.
void PrepareModel();
// Checks the trained vectors and writes the output file.
void WriteResult();
// Runs the training workers and joins them; `while_training`, when given,
// runs on the calling thread in between.
void RunWorkers(void (*while_training)(void*), void* context);

}  // namespace lumora
