#include "train/worker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/error.h"
#include "cli/settings.h"
#include "train/model.h"
#include "train/rng.h"
#include "train/updates.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

constexpr int SENTENCE_CAPACITY = 2000;
constexpr long long PROGRESS_INTERVAL = 10000;
constexpr double ALPHA_FLOOR_RATIO = 0.0001;
constexpr int SUBSAMPLE_RESOLUTION = 65536;

int FindAnnotationKeys(const char* token, const char* word, int* found) {
  int count = 0;
  ForEachAnnotationKey(token, word, [&](const char* key) {
    int index = SearchSynVocab(key);
    if (index != -1) found[count++] = index;
  });
  return count;
}

int FindSynsets(const char* token, int* found) { return FindAnnotationKeys(token, nullptr, found); }

// A worker that cannot go on stops the process as a failure in main would:
// the other workers hold no result worth waiting for.
void RunWorkerOrExit(void* worker_index, AnnotationFinder find_annotations) {
  int status = ExitStatusOf(
      [&] { RunWorker(static_cast<long long>(reinterpret_cast<intptr_t>(worker_index)), find_annotations); });
  if (status != 0) exit(status);
}

void* TrainSynsetsModelThread(void* worker_index) {
  RunWorkerOrExit(worker_index, FindSynsets);
  return nullptr;
}

namespace {

// Tokens are read a few ahead of their use, so that the lookups of their
// word parts (a hash slot, an entry and its text, each a likely cache miss)
// can be started early. Every lookup itself still happens in corpus order.
constexpr unsigned kLookahead = 8;
// Ring entries: the lookahead and a mark for the end of a chunk.
constexpr unsigned kRing = 16;
static_assert(kLookahead < kRing && (kRing & (kRing - 1)) == 0);
constexpr unsigned kEntryLead = 4;  // hash slot read, entry prefetched
constexpr unsigned kTextLead = 2;   // entry read, text prefetched

struct PendingToken {
  char text[TOKEN_BUFFER_SIZE];
  char word[TOKEN_BUFFER_SIZE];
  uint64_t hash;  // TextHash of `word`
  bool end_of_file;  // the read reached the end of the file: not a token
  bool chunk_end;    // the worker's chunk ends here: not a token
};

struct TokenQueue {
  PendingToken* ring;  // kRing entries
  unsigned head;
  unsigned size;
  bool ended;  // the end of the file is in the ring
};

struct Worker {
  long long worker_index;
  AnnotationFinder find_annotations;
  CorpusStream stream;
  TokenQueue queue;
  bool end_of_file;  // the sentence being assembled met the end of the file
  bool chunk_done;   // the sentence being assembled met the end of the chunk
  long long slice_start;
  long long chunk_end;  // chunked hand-out: the line that starts at or after this byte is not the chunk's
  TargetScratch scratch;
  uint64_t rng_state;
  long long* sentence_words;
  int* target_count;  // per position: countSyn of its token
  unsigned char* annotated;
  int* found_start;
  unsigned char* found_count;
  int* found;
  long long sentence_size;
  long long center_position;
  long long slice_words;
  long long reported_words;
  long long passes_left;
  int found_total;     // annotations found in the sentence so far
  const float* keep;   // subsampling keep values of the entries before keep_entries
  long long keep_entries;
};

}  // namespace

double WorkerMemoryBytes(long long vector_size) {
  double row = static_cast<double>(RowStride(vector_size)) * sizeof(float) + 64;
  double per_position = sizeof(long long) + TOKEN_BUFFER_SIZE + 1 + sizeof(int) + 1 +
                        MAX_TOKEN_ANNOTATIONS * sizeof(int);
  return row * (3 + MAX_POSITION_INPUTS) + SENTENCE_CAPACITY * per_position +
         kLookahead * sizeof(PendingToken) + CORPUS_BUFFER_BYTES;
}

namespace {

void* AllocateZeroed(size_t bytes) {
  bytes = (bytes + 63) / 64 * 64;
  if (bytes == 0) bytes = 64;
  void* p = CheckAllocation(aligned_alloc(64, bytes), bytes);
  memset(p, 0, bytes);
  return p;
}

void ClearHidden(Worker& w) {
  memset(w.scratch.hidden_vector, 0, static_cast<size_t>(layer1_stride) * sizeof(float));
  memset(w.scratch.hidden_gradient, 0, static_cast<size_t>(layer1_stride) * sizeof(float));
}

// Probability-like keep value of a word under subsampling; 1 or more keeps it.
float KeepValue(long long count) {
  float threshold = sample * static_cast<float>(train_words);
  float ratio = static_cast<float>(count) / threshold;
  return static_cast<float>((sqrt(static_cast<double>(ratio)) + 1) * static_cast<double>(threshold) /
                            static_cast<double>(count));
}

// Keep values of the most frequent entries, which are the only ones that
// subsampling can drop: the entries are sorted by count (entry 0, the line
// end, is never subsampled), so the keep value rises along them, and past
// the first entry whose value is clearly above 1 none can fall below 1.
// Entries past keep_entries are always kept.
float* KeepValues(long long* entries) {
  long long n = 1;
  while (n < vocab_size && !(KeepValue(vocab[n].count) >= 1.01f)) n++;
  float* keep = static_cast<float*>(CheckAllocation(malloc(static_cast<size_t>(n) * sizeof(float)), n * sizeof(float)));
  keep[0] = 1;
  for (long long e = 1; e < n; e++) keep[e] = KeepValue(vocab[e].count);
  *entries = n;
  return keep;
}

// What the position step needs of the token at position p: its number of
// targets, whether it is annotated, and the annotations found in the synset
// vocabulary. An empty sentence gets those of its ending token at position
// 0, which the position step reads.
void ResolvePosition(Worker& w, long long p, const char* token) {
  if (p == 0) w.found_total = 0;
  w.target_count[p] = countSyn(token);
  w.annotated[p] = IsAnnotated(token);
  w.found_start[p] = w.found_total;
  int count = w.annotated[p] && synsets_vocab_size > 0 ? w.find_annotations(token, w.found + w.found_total) : 0;
  w.found_count[p] = static_cast<unsigned char>(count);
  w.found_total += count;
}

void FillQueue(Worker& w) {
  TokenQueue& q = w.queue;
  while (q.size < kLookahead && !q.ended) {
    PendingToken& t = q.ring[(q.head + q.size++) % kRing];
    ReadWord(t.text, &w.stream);
    t.end_of_file = w.stream.eof;
    t.chunk_end = false;
    if (t.end_of_file) {
      q.ended = true;
      break;
    }
    // A chunk ends with the line end after which the next line starts at
    // or beyond its end; the mark takes the ring entry after the token.
    if (w.chunk_end > 0 && w.stream.pos > 0 && w.stream.buffer[w.stream.pos - 1] == '\n' &&
        TellCorpus(&w.stream) >= w.chunk_end) {
      PendingToken& mark = q.ring[(q.head + q.size++) % kRing];
      mark.end_of_file = false;
      mark.chunk_end = true;
      q.ended = true;
    }
    getWord(t.text, t.word);
    t.hash = TextHash(t.word);
    __builtin_prefetch(vocab_hash + SlotOf(t.hash, vocab_hash_bits));
  }
}

void PrefetchQueuedLookup(const TokenQueue& q, unsigned lead, bool text) {
  if (lead >= q.size) return;
  const PendingToken& t = q.ring[(q.head + lead) % kRing];
  if (t.end_of_file || t.chunk_end) return;
  int index = vocab_hash[SlotOf(t.hash, vocab_hash_bits)];
  if (index < 0) return;
  if (text) __builtin_prefetch(vocab[index].text);
  else __builtin_prefetch(vocab + index);
}

// The next token, valid until the next call; null at the end of the file
// or of the chunk.
const PendingToken* NextToken(Worker& w) {
  FillQueue(w);
  TokenQueue& q = w.queue;
  PrefetchQueuedLookup(q, kEntryLead, false);
  PrefetchQueuedLookup(q, kTextLead, true);
  const PendingToken& t = q.ring[q.head];
  q.head = (q.head + 1) % kRing;
  q.size--;
  if (t.chunk_end) w.chunk_done = true;
  if (t.end_of_file || t.chunk_end) return nullptr;
  return &t;
}

void ReadFrom(Worker& w, long long offset) {
  SeekCorpus(&w.stream, offset);
  w.queue.head = w.queue.size = 0;
  w.queue.ended = false;
  w.end_of_file = false;
  w.chunk_done = false;
}

void RestartSlice(Worker& w) { ReadFrom(w, w.slice_start); }

// With more than one worker, the corpus is handed out in chunks of whole
// lines as workers become free, pass after pass, so that no worker waits for
// a slower one's fixed slice at the end. Chunk k holds the lines that start
// in bytes [k * bytes, (k + 1) * bytes); every line is trained once per pass.
struct ChunkHandout {
  alignas(64) std::atomic<long long> next{0};  // chunks taken so far, over all passes
  alignas(64) long long bytes = 0;
  long long per_pass = 0;
};
ChunkHandout handout;

// Takes the next chunk that holds a line and reads from its first line.
// False when every chunk of every pass has been taken.
bool TakeChunk(Worker& w) {
  for (;;) {
    long long taken = handout.next.fetch_add(1, std::memory_order_relaxed);
    if (taken >= handout.per_pass * iter) return false;
    long long start = taken % handout.per_pass * handout.bytes;
    ReadFrom(w, start > 0 ? start - 1 : 0);
    if (start > 0) {
      // The line running into the chunk belongs to the chunk before.
      for (int byte = 0; byte != '\n' && byte >= 0;) byte = GetCorpusByte(&w.stream);
    }
    w.chunk_end = std::min(start + handout.bytes, file_size);
    if (!w.stream.eof && TellCorpus(&w.stream) < w.chunk_end) return true;
  }
}

void AssembleSentence(Worker& w) {
  w.sentence_size = 0;
  for (;;) {
    const PendingToken* t = NextToken(w);
    if (!t) {
      // The end of a chunk ends the sentence; the end of the file drops it.
      if (!w.chunk_done) w.end_of_file = true;
      break;
    }
    int word = FindInTable(vocab_hash, vocab_hash_bits, vocab, t->word, t->hash);
    if (word == -1) continue;
    w.slice_words++;
    if (word == 0) {
      if (w.sentence_size == 0) ResolvePosition(w, 0, t->text);
      break;
    }
    if (sample > 0) {
      StepRng(w.rng_state);
      float draw = static_cast<float>(w.rng_state & 0xFFFF) / static_cast<float>(SUBSAMPLE_RESOLUTION);
      if (word < w.keep_entries && draw > w.keep[word]) continue;
    }
    ResolvePosition(w, w.sentence_size, t->text);
    w.sentence_words[w.sentence_size++] = word;
    if (w.sentence_size >= SENTENCE_CAPACITY) break;
  }
  w.center_position = 0;
}

// Starts loading the rows the next position will need first: the word that
// enters its window and its own output row (a position later they are hot).
void PrefetchNextPosition(const Worker& w) {
  long long next = w.center_position + 1;
  if (next >= w.sentence_size) return;
  long long entering = next + window;
  const long long bytes = layer1_stride * static_cast<long long>(sizeof(float));
  auto prefetch = [&](const float* row) {
    for (long long offset = 0; offset < bytes; offset += 64)
      __builtin_prefetch(reinterpret_cast<const char*>(row) + offset, 1);
  };
  if (entering < w.sentence_size) prefetch(syn0 + w.sentence_words[entering] * layer1_stride);
  if (negative > 0) prefetch(syn1neg + w.sentence_words[next] * layer1_stride);
}

void TrainPosition(Worker& w) {
  const long long center = w.center_position;
  PrefetchNextPosition(w);
  int target_count = w.target_count[center];
  if (target_count == 0) return;
  SentenceView sentence{w.sentence_words, w.annotated, w.found_start, w.found_count, w.found, w.sentence_size};
  auto train = cbow ? TrainCbowTarget : TrainSkipGramTarget;
  ClearHidden(w);
  StepRng(w.rng_state);
  long long window_shrink = static_cast<long long>(w.rng_state % static_cast<uint64_t>(window));
  if (synset_target_usage <= 1)
    train(WordOutputSide(), w.sentence_words[center], sentence, center, window_shrink, target_count, w.scratch);
  if (synset_target_usage == 0 || !w.annotated[center]) return;
  const OutputSide synset_side = SynsetOutputSide();
  const int* targets = w.found + w.found_start[center];
  for (int i = 0; i < w.found_count[center]; i++) {
    ClearHidden(w);
    StepRng(w.rng_state);
    window_shrink = static_cast<long long>(w.rng_state % static_cast<uint64_t>(window));
    train(synset_side, targets[i], sentence, center, window_shrink, target_count, w.scratch);
  }
}

long long AddToWordCount(long long words) {
  std::atomic_ref<long long> counter(word_count_actual);
  return counter.fetch_add(words, std::memory_order_relaxed) + words;
}

void ProgressStep(Worker& w) {
  long long words_so_far = AddToWordCount(w.slice_words - w.reported_words);
  long long planned = iter * train_words + 1;
  std::atomic_ref<float> shared_alpha(alpha);
  if (debug_mode > 1) {
    long long now = static_cast<long long>(clock());
    SetProgressLineOpen(true);
    printf("%cAlpha: %f  Progress: %.2f%%  Words/thread/sec: %.2fk  ", 13,
           shared_alpha.load(std::memory_order_relaxed),
           words_so_far / static_cast<float>(planned) * 100,
           words_so_far / (static_cast<float>(now - start + 1) / static_cast<float>(1000000) * 1000));
    fflush(stdout);
  }
  float next = starting_alpha * (1 - words_so_far / static_cast<float>(planned));
  if (next < starting_alpha * ALPHA_FLOOR_RATIO) next = static_cast<float>(starting_alpha * ALPHA_FLOOR_RATIO);
  shared_alpha.store(next, std::memory_order_relaxed);
  w.reported_words = w.slice_words;
}

// Trains the positions of the assembled sentence one by one.
void TrainSentence(Worker& w) {
  while (w.sentence_size > 0) {
    TrainPosition(w);
    w.center_position++;
    if (w.center_position >= w.sentence_size) w.sentence_size = 0;
    if (w.slice_words - w.reported_words > PROGRESS_INTERVAL) ProgressStep(w);
  }
}

// One worker's fixed slice: from slice_start for train_words / num_threads
// words or to the end of the file, iter times.
void TrainSlices(Worker& w) {
  for (;;) {
    if (w.sentence_size == 0) AssembleSentence(w);
    if (w.end_of_file || w.slice_words > train_words / num_threads) {
      AddToWordCount(w.slice_words - w.reported_words);
      if (--w.passes_left == 0) break;
      RestartSlice(w);
      w.slice_words = w.reported_words = w.sentence_size = 0;
      continue;
    }
    TrainPosition(w);
    w.center_position++;
    if (w.center_position >= w.sentence_size) w.sentence_size = 0;
    if (w.slice_words - w.reported_words > PROGRESS_INTERVAL) ProgressStep(w);
  }
}

// Chunks as they come, until none is left. A sentence is cut only by a line
// end, so the chunks' sentences are those of the whole corpus.
void TrainChunks(Worker& w) {
  while (TakeChunk(w)) {
    for (;;) {
      AssembleSentence(w);
      if (w.end_of_file) break;  // a last line without a line end: not trained
      // The mark alone: the chunk's last sentence ended with its line.
      if (w.chunk_done && w.sentence_size == 0) break;
      // An empty line still takes its one position step.
      TrainPosition(w);
      w.center_position++;
      if (w.center_position >= w.sentence_size) w.sentence_size = 0;
      if (w.slice_words - w.reported_words > PROGRESS_INTERVAL) ProgressStep(w);
      TrainSentence(w);
      if (w.chunk_done) break;
    }
  }
  w.sentence_size = 0;
  AddToWordCount(w.slice_words - w.reported_words);
}

}  // namespace

void PrepareChunks(long long chunk_bytes) {
  handout.next.store(0, std::memory_order_relaxed);
  handout.bytes = chunk_bytes > 0 ? chunk_bytes : 1;
  handout.per_pass = (file_size + handout.bytes - 1) / handout.bytes;
}

long long ChunkBytesFor(long long bytes, long long workers) {
  // About 64 chunks per worker and pass: the last one taken costs little
  // beside the pass, and taking one costs a seek and a buffer refill.
  return std::clamp(bytes / (std::max(workers, 1LL) * 64), 1LL << 16, 1LL << 24);
}

void RunWorker(long long worker_index, AnnotationFinder find_annotations) {
  Worker w{};
  w.worker_index = worker_index;
  w.find_annotations = find_annotations;
  const size_t row_bytes = static_cast<size_t>(layer1_stride) * sizeof(float);
  w.scratch.hidden_vector = static_cast<float*>(AllocateZeroed(row_bytes));
  w.scratch.hidden_gradient = static_cast<float*>(AllocateZeroed(row_bytes));
  w.scratch.scaled_gradient = static_cast<float*>(AllocateZeroed(row_bytes));
  w.scratch.inputs = static_cast<float*>(AllocateZeroed(row_bytes * MAX_POSITION_INPUTS));
  w.scratch.drawn = static_cast<long long*>(AllocateZeroed(static_cast<size_t>(negative + 1) * sizeof(long long)));
  w.scratch.rng_state = &w.rng_state;
  w.sentence_words = static_cast<long long*>(AllocateZeroed(SENTENCE_CAPACITY * sizeof(long long)));
  w.target_count = static_cast<int*>(AllocateZeroed(SENTENCE_CAPACITY * sizeof(int)));
  if (sample > 0) w.keep = KeepValues(&w.keep_entries);
  w.annotated = static_cast<unsigned char*>(AllocateZeroed(SENTENCE_CAPACITY));
  w.found_start = static_cast<int*>(AllocateZeroed(SENTENCE_CAPACITY * sizeof(int)));
  w.found_count = static_cast<unsigned char*>(AllocateZeroed(SENTENCE_CAPACITY));
  w.found = static_cast<int*>(AllocateZeroed(SENTENCE_CAPACITY * MAX_TOKEN_ANNOTATIONS * sizeof(int)));
  w.passes_left = iter;
  w.rng_state = static_cast<uint64_t>(worker_index);
  if (!OpenCorpus(&w.stream, train_file))
    Fail("ERROR: training worker %lld cannot open %s\n", worker_index, train_file);
  w.queue.ring = static_cast<PendingToken*>(AllocateZeroed(kRing * sizeof(PendingToken)));
  if (num_threads > 1) {
    TrainChunks(w);
  } else {
    w.slice_start = file_size / num_threads * worker_index;
    RestartSlice(w);
    TrainSlices(w);
  }

  CloseCorpus(&w.stream);
  free(w.queue.ring);
  free(w.scratch.hidden_vector);
  free(w.scratch.hidden_gradient);
  free(w.scratch.scaled_gradient);
  free(w.scratch.inputs);
  free(w.scratch.drawn);
  free(w.sentence_words);
  free(w.target_count);
  free(const_cast<float*>(w.keep));
  free(w.annotated);
  free(w.found_start);
  free(w.found_count);
  free(w.found);
}

}  // namespace lumora
