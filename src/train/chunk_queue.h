#pragma once

// A compressed corpus cannot be sliced by byte offsets: one reader thread
// decompresses it, pass after pass, and hands chunks of whole lines to the
// workers as they become free. A few chunk buffers go round between the
// reader and the workers, so the reader stays only a little ahead of them.
// Every wait looks at the run's FirstFailure often, so that nobody waits for
// a thread that has failed or stopped.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/fork_join.h"

namespace lumora {

// About this many bytes per chunk: a chunk ends at the last line feed of
// its buffer, and a longer line makes its buffer grow.
constexpr size_t kQueuedChunkBytes = size_t{1} << 20;
// Buffers per worker that go round.
constexpr long long kChunksPerWorker = 3;

struct QueuedChunk {
  std::vector<char> bytes;  // its size is the buffer's capacity
  size_t size = 0;          // bytes of text, ending with a line feed except at the end of a pass
};

struct ChunkQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedChunk> ready;  // read, waiting for a worker
  std::vector<QueuedChunk> free;  // waiting for the reader
  bool finished = false;          // the reader has queued its last chunk
  size_t chunk_bytes = kQueuedChunkBytes;
};

// Readies the queue for `workers` workers: kChunksPerWorker buffers each
// (allocated as the reader first fills them).
void PrepareChunkQueue(ChunkQueue& queue, long long workers);

// A worker's next chunk, waiting for the reader if need be; false once the
// reader has finished and every chunk is taken, or once the run stops.
bool TakeQueuedChunk(ChunkQueue& queue, const FirstFailure& failure, QueuedChunk* chunk);
// Gives a worker's chunk back to the reader once trained.
void ReturnQueuedChunk(ChunkQueue& queue, QueuedChunk&& chunk);

// The reader: decompresses `path` `passes` times and queues its text in
// chunks of whole lines. Returns early once the run stops; fails with the
// decompression's message when the file is unreadable, corrupt or cut short.
void ReadQueuedChunks(const std::string& path, long long passes, ChunkQueue& queue, const FirstFailure& failure);

}  // namespace lumora
