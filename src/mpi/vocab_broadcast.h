#pragma once

// The vocabularies are built once, on rank 0, and sent to the other ranks,
// which take them entry by entry in the same order: every rank ends with the
// same indices, counts and totals, and so (after InitNet) the same codes,
// sampling tables and starting matrices.

#include <mpi.h>

#include "vocab/vocab_table.h"

namespace lumora {

// Collective. Rank 0 sends both vocabularies (texts, counts, annotated
// counts, in index order, and their totals) and the size of the training
// file; every other rank replaces its own by them.
void BroadcastVocabularies(MPI_Comm comm, Vocabulary& words, Vocabulary& synsets, long long& file_size);

}  // namespace lumora
