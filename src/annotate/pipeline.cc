#include "annotate/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/fork_join.h"

namespace lumora::annotate {

namespace {

struct Block {
  std::string in, out;
  size_t raw = 0;              // the first bytes, the rest of an over-long token, go through as they are
  bool starts_token = false;   // those bytes are the start of that token
  bool done = false;
};

void AnnotateBlock(const Annotator& annotator, Block* block, AnnotatorScratch* scratch) {
  std::string_view text = block->in;
  block->out.clear();
  block->out.reserve(text.size() + text.size() / 2);
  block->out.append(text.substr(0, block->raw));
  if (block->starts_token) ++scratch->tokens;
  size_t pos = block->raw;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    AnnotateLine(annotator, text.substr(pos, end - pos), scratch, &block->out);
    if (has_feed) block->out += '\n';
    pos = end + 1;
  }
}

// What the reader keeps between blocks.
struct ReadState {
  std::string carry;          // bytes read past the last block
  bool eof = false;
  bool in_long_token = false;  // the last block ended inside an over-long token
  char last_byte = '\n';
};

// Reads the next block: whole lines of about block_bytes; of a line longer
// than piece_bytes, a piece that ends after a blank or tab, or the bytes of
// a token that has none.
void ReadBlock(CompressedInput* in, size_t block_bytes, size_t piece_bytes, std::vector<char>* chunk,
               ReadState* state, Block* block) {
  std::string text = std::move(state->carry);
  state->carry.clear();
  size_t feed = text.rfind('\n');  // the last line feed so far
  while (!state->eof && (text.size() < block_bytes || feed == std::string::npos)) {
    if (feed == std::string::npos && text.size() >= piece_bytes) break;  // a long line, cut below
    size_t got = ReadCompressedInput(in, chunk->data(), chunk->size());
    if (got == 0) state->eof = true;
    if (const void* f = memrchr(chunk->data(), '\n', got))
      feed = text.size() + (static_cast<const char*>(f) - chunk->data());
    text.append(chunk->data(), got);
  }
  // The rest of an over-long token, up to the first separator.
  size_t raw = 0;
  block->starts_token = false;
  if (state->in_long_token) {
    raw = std::min(text.find_first_of(" \t\n"), text.size());
    state->in_long_token = raw == text.size();
  }
  size_t end = text.size();
  if (state->eof) {
    end = text.size();
  } else if (feed != std::string::npos) {
    end = feed + 1;
  } else if (raw < text.size()) {
    size_t blank = text.find_last_of(" \t");
    if (blank != std::string::npos && blank >= raw) {
      end = blank + 1;
    } else {
      // One token from raw to the end, longer than a piece: it goes
      // through unannotated, as any token past lumora's limit does.
      block->starts_token = true;
      raw = text.size();
      state->in_long_token = true;
    }
  }
  if (end < text.size()) {
    state->carry.assign(text, end);
    text.resize(end);
  }
  if (!text.empty()) state->last_byte = text.back();
  block->raw = raw;
  block->in = std::move(text);
  block->done = false;
}

}  // namespace

void AnnotateStream(const Annotator& annotator, CompressedInput* in, FILE* out, const std::string& out_name,
                    int threads, size_t block_bytes, AnnotateTotals* totals, size_t piece_bytes) {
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
  FirstFailure failure;
  // Wakes every thread to end, after a failure or the last write.
  auto stop_all = [&] {
    std::lock_guard lock(mutex);
    stop = true;
    changed.notify_all();
  };

  auto annotate = [&](long long t) {
    try {
      std::unique_lock lock(mutex);
      while (true) {
        // A thread that ForkJoin failed to start stops the rest without a
        // word on this condition: look at it now and then.
        changed.wait_for(lock, std::chrono::milliseconds(100), [&] {
          return stop || next_annotate < next_read || input_over || failure.Stopping();
        });
        if (stop || failure.Stopping()) return;
        if (next_annotate >= next_read) {
          if (input_over) return;
          continue;
        }
        Block& block = ring[next_annotate++ % slots];
        lock.unlock();
        AnnotateBlock(annotator, &block, scratches[t].get());
        lock.lock();
        block.done = true;
        changed.notify_all();
      }
    } catch (...) {
      stop_all();
      throw;
    }
  };

  auto read_and_write = [&] {
    try {
      ReadState state;
      std::vector<char> chunk(1 << 16);
      std::unique_lock lock(mutex);
      while (!stop) {
        if (!state.eof && next_read - next_write < slots) {
          Block& block = ring[next_read % slots];
          lock.unlock();
          ReadBlock(in, block_bytes, piece_bytes, &chunk, &state, &block);
          totals->bytes += block.in.size();
          totals->lines += std::count(block.in.begin(), block.in.end(), '\n');
          lock.lock();
          ++next_read;
          if (state.eof) input_over = true;
          changed.notify_all();
          continue;
        }
        if (next_write < next_read && ring[next_write % slots].done) {
          Block& block = ring[next_write % slots];
          lock.unlock();
          if (fwrite(block.out.data(), 1, block.out.size(), out) != block.out.size())
            Fail("cannot write %s: %s", out_name.c_str(), strerror(errno));
          // A slot keeps the room of an ordinary block only: the pieces of
          // long lines, annotated, take many times more.
          if (block.out.capacity() > 8 * block_bytes) block.out = std::string();
          block.in.clear();
          block.out.clear();
          lock.lock();
          ++next_write;
          continue;
        }
        if (state.eof && next_write == next_read) break;
        changed.wait(lock);
      }
      lock.unlock();
      // A last line without its line feed is a line.
      if (state.last_byte != '\n') ++totals->lines;
    } catch (...) {
      stop_all();
      throw;
    }
    stop_all();
  };

  ForkJoin(threads, annotate, failure, read_and_write);
  for (const auto& s : scratches) {
    totals->tokens += s->tokens;
    totals->annotated += s->annotated;
  }
}

int CountSenses(const Annotator& annotator, ContextScoring* scoring, const std::string& input,
                const std::string* reference, int adapt_rounds, int threads, SenseCounts* counts) {
  int passes = adapt_rounds + (reference ? 2 : 0);
  if (passes == 0) return 0;
  FILE* nowhere = fopen("/dev/null", "w");
  if (!nowhere) Fail("cannot open /dev/null: %s", strerror(errno));
  auto count = [&](const std::string& path, TallyKind kind, SenseSums* into) {
    SenseTally tally;
    scoring->tally = &tally;
    scoring->tally_kind = kind;
    CompressedInput in;
    OpenCompressedInput(path, &in);
    AnnotateTotals ignored;
    try {
      AnnotateStream(annotator, &in, nowhere, "/dev/null", threads, 1 << 18, &ignored);
    } catch (...) {
      CloseCompressedInput(&in);
      throw;
    }
    CloseCompressedInput(&in);
    *into = std::move(tally.sums);
  };
  try {
    if (reference) {
      count(*reference, TallyKind::kVotes, &counts->reference_votes);
      count(input, TallyKind::kVotes, &counts->input_votes);
      scoring->input_votes = &counts->input_votes;
      scoring->reference_votes = &counts->reference_votes;
    }
    for (int round = 0; round < adapt_rounds; ++round) {
      SenseSums counted;
      count(input, TallyKind::kPosteriors, &counted);
      counts->posteriors = std::move(counted);
      scoring->sums = &counts->posteriors;
    }
  } catch (...) {
    scoring->tally = nullptr;
    fclose(nowhere);
    throw;
  }
  scoring->tally = nullptr;
  fclose(nowhere);
  return passes;
}

}  // namespace lumora::annotate
