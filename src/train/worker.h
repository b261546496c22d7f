#pragma once

// A training worker: reads its slice of the corpus sentence by sentence
// (CorpusReader), trains every position of a sentence (TrainingStep) and
// reports its progress and lowers the learning rate as it goes (Schedule).

#include <atomic>

#include "base/fork_join.h"
#include "base/settings.h"
#include "train/chunk_queue.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/shared_run.h"
#include "vocab/vocab_table.h"

namespace lumora {

// With more than one worker, the corpus is handed out in chunks of whole
// lines as workers become free, pass after pass, so that no worker waits for
// a slower one's fixed slice at the end. Chunk k holds the lines that start
// in bytes [k * bytes, (k + 1) * bytes); every line is trained once per pass.
// One worker reads its slice, the whole file, as it always did. (A compressed
// corpus has no byte offsets: with more than one worker its chunks come
// from the reader thread instead, train/chunk_queue.h.)
struct ChunkHandout {
  alignas(64) std::atomic<long long> next{0};  // chunks taken so far, over all passes
  alignas(64) long long bytes = 1;
  long long per_pass = 0;
  long long passes = 1;
  long long file_size = 0;  // where the last chunk ends
  long long first_byte = 0;  // where the first one starts
  // Of the range's chunks, this process takes every `every`-th from chunk
  // `part` on (the ranks of a run taking the corpus in turn); per_pass counts
  // those.
  long long every = 1;
  long long part = 0;
};
// Readies `chunks` for a run over a file of `file_size` bytes; called before
// the workers start.
void PrepareChunks(ChunkHandout& chunks, long long file_size, long long chunk_bytes, long long passes);
// The same over the chunks `part`, `part` + `every`, ... of the whole file:
// the workers of one of `every` processes that take the file's chunks in
// turn.
void PrepareChunksInTurn(ChunkHandout& chunks, long long file_size, long long chunk_bytes, long long passes,
                         long long every, long long part);
// The same over bytes [first_byte, end_byte) of the file (a process's share
// of a run shared with others): the lines that start there.
void PrepareChunks(ChunkHandout& chunks, long long first_byte, long long end_byte, long long chunk_bytes,
                   long long passes);
// The chunk size for a corpus of `bytes` and that many workers.
long long ChunkBytesFor(long long bytes, long long workers);

// Everything a run's workers share: read-only settings and vocabularies, a
// const view of the model (its matrices are shared storage, which workers
// write only through matrix_access.h), the shared progress, and the chunks
// of the corpus (with more than one worker).
struct TrainingRun {
  const Settings* settings;
  const Vocabulary* words;
  const Vocabulary* synsets;  // synsets or senses
  const Model* model;
  Progress* progress;
  long long file_size;  // bytes of the training file (0 when compressed)
  ChunkHandout* chunks = nullptr;
  // Null: the process trains the whole corpus alone.
  const SharedRun* shared = nullptr;
  // Set: a worker stops at its next progress step once it says so (another
  // worker, or the thread beside them, has failed).
  const FirstFailure* failure = nullptr;
  // Set: the workers take their chunks from here (a compressed corpus read
  // by a thread beside them), not from `chunks`.
  ChunkQueue* queue = nullptr;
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
// cannot be opened; returns early, at a progress step, once
// run.failure->Stopping().
void RunWorker(const TrainingRun& run, long long worker_index, AnnotationFinder find_annotations);

// Bytes that one worker allocates for itself with vectors of `vector_size`
// floats (as a double: the product of large settings overflows 64 bits).
double WorkerMemoryBytes(long long vector_size);

}  // namespace lumora
