#include "annotate/pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::annotate {

namespace {

struct Block {
  std::string in, out;
  bool done = false;
};

void AnnotateBlock(const Annotator& annotator, Block* block, AnnotatorScratch* scratch) {
  std::string_view text = block->in;
  block->out.clear();
  block->out.reserve(text.size() + text.size() / 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    AnnotateLine(annotator, text.substr(pos, end - pos), scratch, &block->out);
    ++scratch->lines;
    if (has_feed) block->out += '\n';
    pos = end + 1;
  }
}

bool WriteAll(int fd, const std::string& bytes, const std::string& name, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      *error = "cannot write " + name + ": " + strerror(errno);
      return false;
    }
    done += wrote;
  }
  return true;
}

}  // namespace

bool AnnotateStream(const Annotator& annotator, InputStream* in, int out_fd, const std::string& out_name,
                    int threads, size_t block_bytes, AnnotateTotals* totals, std::string* error) {
  const size_t slots = 2 * size_t(threads) + 2;
  std::vector<Block> ring(slots);
  // One table of the words seen for all threads: each word's look-ups are
  // done once, by whichever thread meets it first.
  FormTable forms(kDefaultFormCapacity);
  std::vector<std::unique_ptr<AnnotatorScratch>> scratches;
  for (int t = 0; t < threads; ++t) {
    scratches.push_back(std::make_unique<AnnotatorScratch>());
    scratches.back()->forms = &forms;
  }

  std::mutex mutex;
  std::condition_variable changed;
  uint64_t next_read = 0, next_annotate = 0, next_write = 0;
  bool input_over = false, stop = false;

  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::unique_lock lock(mutex);
      while (true) {
        changed.wait(lock, [&] { return stop || next_annotate < next_read || input_over; });
        if (stop || next_annotate >= next_read) return;
        Block& block = ring[next_annotate++ % slots];
        lock.unlock();
        AnnotateBlock(annotator, &block, scratches[t].get());
        lock.lock();
        block.done = true;
        changed.notify_all();
      }
    });

  bool ok = true;
  std::string carry;
  std::vector<char> chunk(1 << 16);
  bool eof = false;
  std::unique_lock lock(mutex);
  while (ok) {
    if (!eof && next_read - next_write < slots) {
      Block& block = ring[next_read % slots];
      lock.unlock();
      // A block of whole lines; a line longer than a block makes it longer.
      std::string text = std::move(carry);
      carry.clear();
      size_t feed = text.rfind('\n');  // the last line feed so far
      while (!eof && (text.size() < block_bytes || feed == std::string::npos)) {
        long got = ReadInput(in, chunk.data(), chunk.size(), error);
        if (got < 0) {
          ok = false;
          break;
        }
        if (got == 0) eof = true;
        if (const void* f = memrchr(chunk.data(), '\n', got))
          feed = text.size() + (static_cast<const char*>(f) - chunk.data());
        text.append(chunk.data(), got);
      }
      if (!eof) {
        carry.assign(text, feed + 1);
        text.resize(feed + 1);
      }
      totals->bytes += text.size();
      block.in = std::move(text);
      block.done = false;
      lock.lock();
      if (!ok) break;
      ++next_read;
      if (eof) input_over = true;
      changed.notify_all();
      continue;
    }
    if (next_write < next_read && ring[next_write % slots].done) {
      Block& block = ring[next_write % slots];
      lock.unlock();
      ok = WriteAll(out_fd, block.out, out_name, error);
      block.in.clear();
      block.out.clear();
      lock.lock();
      ++next_write;
      continue;
    }
    if (eof && next_write == next_read) break;
    changed.wait(lock);
  }
  stop = true;
  input_over = true;
  changed.notify_all();
  lock.unlock();
  for (std::thread& w : workers) w.join();
  for (const auto& s : scratches) {
    totals->lines += s->lines;
    totals->tokens += s->tokens;
    totals->annotated += s->annotated;
  }
  return ok;
}

}  // namespace lumora::annotate
