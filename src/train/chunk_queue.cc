#include "train/chunk_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/compressed_input.h"

namespace lumora {

namespace {

// How long a wait lasts before it looks at the failure again. A failure
// does not signal the queue's condition, so the waits wake up on their own.
constexpr std::chrono::milliseconds kStopCheck{20};

// Waits until `ready()` holds (true) or the run stops (false).
template <typename Ready>
bool WaitFor(ChunkQueue& queue, std::unique_lock<std::mutex>& lock, const FirstFailure& failure, Ready ready) {
  while (!ready()) {
    if (failure.Stopping()) return false;
    queue.changed.wait_for(lock, kStopCheck);
  }
  return !failure.Stopping();
}

bool TakeFreeBuffer(ChunkQueue& queue, const FirstFailure& failure, QueuedChunk* chunk) {
  std::unique_lock lock(queue.mutex);
  if (!WaitFor(queue, lock, failure, [&] { return !queue.free.empty(); })) return false;
  *chunk = std::move(queue.free.back());
  queue.free.pop_back();
  return true;
}

void QueueChunk(ChunkQueue& queue, QueuedChunk&& chunk) {
  {
    std::lock_guard lock(queue.mutex);
    queue.ready.push_back(std::move(chunk));
  }
  queue.changed.notify_all();
}

// Fills `chunk` with `carry` and then the input, up to its last line feed;
// what follows that goes back to `carry`. Sets `ended` at the end of the
// input, where the chunk keeps all that is left.
void FillChunk(ChunkQueue& queue, CompressedInput& in, std::vector<char>& carry, QueuedChunk& chunk, bool& ended) {
  if (chunk.bytes.size() < queue.chunk_bytes + carry.size()) chunk.bytes.resize(queue.chunk_bytes + carry.size());
  size_t n = carry.size();
  if (n > 0) memcpy(chunk.bytes.data(), carry.data(), n);
  carry.clear();
  size_t scanned = 0;  // bytes known to hold no line feed
  for (;;) {
    while (n < chunk.bytes.size() && !ended) {
      const size_t got = ReadCompressedInput(&in, chunk.bytes.data() + n, chunk.bytes.size() - n);
      if (got == 0) ended = true;
      n += got;
    }
    if (ended) break;
    const void* last = memrchr(chunk.bytes.data() + scanned, '\n', n - scanned);
    if (last) {
      const size_t cut = static_cast<size_t>(static_cast<const char*>(last) - chunk.bytes.data()) + 1;
      carry.assign(chunk.bytes.data() + cut, chunk.bytes.data() + n);
      n = cut;
      break;
    }
    // A line longer than the buffer: the chunk grows until it ends.
    scanned = n;
    chunk.bytes.resize(chunk.bytes.size() * 2);
  }
  chunk.size = n;
}

}  // namespace

void PrepareChunkQueue(ChunkQueue& queue, long long workers) {
  std::lock_guard lock(queue.mutex);
  queue.ready.clear();
  queue.free.clear();
  queue.free.resize(static_cast<size_t>(std::max(workers, 1LL) * kChunksPerWorker));
  queue.finished = false;
}

bool TakeQueuedChunk(ChunkQueue& queue, const FirstFailure& failure, QueuedChunk* chunk) {
  std::unique_lock lock(queue.mutex);
  if (!WaitFor(queue, lock, failure, [&] { return !queue.ready.empty() || queue.finished; })) return false;
  if (queue.ready.empty()) return false;  // finished
  *chunk = std::move(queue.ready.front());
  queue.ready.pop_front();
  return true;
}

void ReturnQueuedChunk(ChunkQueue& queue, QueuedChunk&& chunk) {
  {
    std::lock_guard lock(queue.mutex);
    queue.free.push_back(std::move(chunk));
  }
  queue.changed.notify_all();
}

void ReadQueuedChunks(const std::string& path, long long passes, ChunkQueue& queue, const FirstFailure& failure) {
  CompressedInput in;
  std::vector<char> carry;
  for (long long pass = 0; pass < passes; pass++) {
    OpenCompressedInput(path, &in);
    for (bool ended = false; !ended;) {
      QueuedChunk chunk;
      if (!TakeFreeBuffer(queue, failure, &chunk)) return;
      FillChunk(queue, in, carry, chunk, ended);
      if (chunk.size > 0) QueueChunk(queue, std::move(chunk));
      else ReturnQueuedChunk(queue, std::move(chunk));
    }
    CloseCompressedInput(&in);
  }
  {
    std::lock_guard lock(queue.mutex);
    queue.finished = true;
  }
  queue.changed.notify_all();
}

}  // namespace lumora
