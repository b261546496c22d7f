#pragma once

#include "base/settings.h"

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

}  // namespace lumora
