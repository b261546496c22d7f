#pragma once

// The checks before any work: what the run would fail on later, after
// minutes or hours, is refused at once. Nothing is created or emptied.

#include "base/settings.h"

namespace lumora {

// Refuses an output or vocabulary file that could not be created later, and
// two file options that name one file where the run would destroy or
// misread one of them.
void CheckOutputPaths(const Settings& settings);

// Refuses a corpus that training cannot use: a pipe or device when training
// would read it again, or, in the MPI build, a compressed file.
void CheckCorpus(const Settings& settings);

// Refuses a training run whose memory for the workers and the word classes
// alone is more than the process can have.
void CheckMemoryNeeds(const Settings& settings);

}  // namespace lumora
