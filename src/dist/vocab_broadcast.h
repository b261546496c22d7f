#pragma once

// The vocabularies are built once, on rank 0, and sent to the other ranks,
// which take them entry by entry in the same order: every rank ends with the
// same indices, counts and hash tables, and so (after InitNet) the same
// codes, sampling tables and starting matrices.

#include <mpi.h>

namespace lumora {

// Collective. Rank 0 sends both vocabularies (texts, counts, annotated
// counts, in index order) and train_words, train_synsets and file_size; every
// other rank replaces its own by them.
void BroadcastVocabularies(MPI_Comm comm);

}  // namespace lumora
