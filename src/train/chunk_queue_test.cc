#include "train/chunk_queue.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/test_support.h"

namespace lumora {

namespace {

std::string Gzip(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
  std::string out(size, '\0');
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class ChunkQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The chunks of each pass put together are the text; each but a pass's last
// ends with a line feed, and a line longer than a chunk makes one of its own
// size. Workers taking chunks as they come see every byte once per pass.
TEST_F(ChunkQueueTest, ChunksAreWholeLinesThatCoverEachPass) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short lines", [] {
         std::string t;
         for (int i = 0; i < 5000; i++) t += "line " + std::to_string(i) + (i % 3 ? " a b\n" : "\n");
         return t;
       }()},
      {"a long line", std::string("a\n") + std::string(70000, 'x') + "\nb c\n" + std::string(1000, 'y')},
      {"no line feed at all", std::string(50000, 'z')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/corpus.gz";
    testing_support::WriteFile(path, Gzip(c.text));
    ChunkQueue queue;
    PrepareChunkQueue(queue, 2);
    queue.chunk_bytes = 4096;
    FirstFailure failure;
    std::vector<std::string> taken[2];
    ForkJoin(
        2,
        [&](long long worker) {
          QueuedChunk chunk;
          while (TakeQueuedChunk(queue, failure, &chunk)) {
            taken[worker].emplace_back(chunk.bytes.data(), chunk.size);
            ReturnQueuedChunk(queue, std::move(chunk));
          }
        },
        failure, [&] { ReadQueuedChunks(path, 3, queue, failure); });
    size_t total = 0, unended = 0;
    std::string all;
    for (const auto& chunks : taken)
      for (const std::string& chunk : chunks) {
        EXPECT_FALSE(chunk.empty());
        total += chunk.size();
        if (chunk.back() != '\n') unended++;
        // A chunk starts where a line starts.
        const size_t at = c.text.find(chunk);
        ASSERT_NE(at, std::string::npos);
        if (at > 0) EXPECT_EQ(c.text[at - 1], '\n');
      }
    EXPECT_EQ(total, 3 * c.text.size());
    EXPECT_EQ(unended, !c.text.empty() && c.text.back() != '\n' ? 3u : 0u);
  }
}

// A worker's chunks come in file order with one worker: the passes one
// after the other, each the text again.
TEST_F(ChunkQueueTest, OneWorkerSeesThePassesInOrder) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += std::to_string(i) + "\n";
  const std::string path = dir_ + "/corpus.gz";
  testing_support::WriteFile(path, Gzip(text));
  ChunkQueue queue;
  PrepareChunkQueue(queue, 1);
  queue.chunk_bytes = 1000;
  FirstFailure failure;
  std::string seen;
  ForkJoin(
      1,
      [&](long long) {
        QueuedChunk chunk;
        while (TakeQueuedChunk(queue, failure, &chunk)) {
          seen.append(chunk.bytes.data(), chunk.size);
          ReturnQueuedChunk(queue, std::move(chunk));
        }
      },
      failure, [&] { ReadQueuedChunks(path, 2, queue, failure); });
  EXPECT_EQ(seen, text + text);
}

// Nobody waits for a thread that failed: a stream cut short ends the
// reader, and the workers waiting for chunks stop; a worker that fails
// leaves the reader waiting for a free buffer, which then stops too.
TEST_F(ChunkQueueTest, AFailureOnEitherSideEndsTheWaits) {
  std::string text;
  for (int i = 0; i < 200000; i++) text += "w" + std::to_string(i % 977) + (i % 9 ? " " : "\n");
  const std::string packed = Gzip(text);
  const std::string cut = dir_ + "/cut.gz", whole = dir_ + "/whole.gz";
  testing_support::WriteFile(cut, packed.substr(0, packed.size() / 2));
  testing_support::WriteFile(whole, packed);

  auto run = [&](const std::string& path, bool worker_fails) -> std::string {
    ChunkQueue queue;
    PrepareChunkQueue(queue, 3);
    queue.chunk_bytes = 2048;
    FirstFailure failure;
    try {
      ForkJoin(
          3,
          [&](long long worker) {
            QueuedChunk chunk;
            while (TakeQueuedChunk(queue, failure, &chunk)) {
              if (worker_fails && worker == 1) throw std::runtime_error("worker failed");
              ReturnQueuedChunk(queue, std::move(chunk));
            }
          },
          failure, [&] { ReadQueuedChunks(path, 1000, queue, failure); });
    } catch (const Error& error) {
      return error.what();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(run(cut, false), "truncated gzip input " + cut);
  EXPECT_EQ(run(whole, true), "worker failed");
}

}  // namespace

}  // namespace lumora
