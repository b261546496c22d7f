#include "train/worker.h"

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

SharedRun* shared_run = nullptr;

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
  if (status != 0) {
    if (shared_run) shared_run->end_run(status);
    exit(status);
  }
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
constexpr unsigned kEntryLead = 4;  // hash slot read, entry prefetched
constexpr unsigned kTextLead = 2;   // entry read, text prefetched

struct PendingToken {
  char text[TOKEN_BUFFER_SIZE];
  char word[TOKEN_BUFFER_SIZE];
  uint64_t hash;  // TextHash of `word`
  bool end_of_file;  // the read reached the end of the file: not a token
};

struct TokenQueue {
  PendingToken* ring;  // kLookahead entries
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
  long long slice_start;
  long long slice_budget;  // words per pass; more ends it
  TargetScratch scratch;
  uint64_t rng_state;
  long long* sentence_words;
  char (*sentence_tokens)[TOKEN_BUFFER_SIZE];
  unsigned char* annotated;
  int* found_start;
  unsigned char* found_count;
  int* found;
  long long sentence_size;
  long long center_position;
  long long slice_words;
  long long reported_words;
  long long passes_left;
  char key[TOKEN_BUFFER_SIZE];  // word part of the token just read
  uint64_t next_hash;           // its TextHash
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

// Looks up the annotations of the assembled sentence's tokens. An empty
// sentence still has its ending token in slot 0, which the position step reads.
void ResolveAnnotations(Worker& w) {
  long long positions = w.sentence_size > 0 ? w.sentence_size : 1;
  int total = 0;
  for (long long p = 0; p < positions; p++) {
    const char* token = w.sentence_tokens[p];
    w.annotated[p] = IsAnnotated(token);
    w.found_start[p] = total;
    int count = w.annotated[p] && synsets_vocab_size > 0 ? w.find_annotations(token, w.found + total) : 0;
    w.found_count[p] = static_cast<unsigned char>(count);
    total += count;
  }
}

void FillQueue(Worker& w) {
  TokenQueue& q = w.queue;
  while (q.size < kLookahead && !q.ended) {
    PendingToken& t = q.ring[(q.head + q.size++) % kLookahead];
    ReadWord(t.text, &w.stream);
    t.end_of_file = w.stream.eof;
    if (t.end_of_file) {
      q.ended = true;
      break;
    }
    getWord(t.text, t.word);
    t.hash = TextHash(t.word);
    __builtin_prefetch(vocab_hash + SlotOf(t.hash, vocab_hash_bits));
  }
}

void PrefetchQueuedLookup(const TokenQueue& q, unsigned lead, bool text) {
  if (lead >= q.size) return;
  const PendingToken& t = q.ring[(q.head + lead) % kLookahead];
  if (t.end_of_file) return;
  int index = vocab_hash[SlotOf(t.hash, vocab_hash_bits)];
  if (index < 0) return;
  if (text) __builtin_prefetch(vocab[index].text);
  else __builtin_prefetch(vocab + index);
}

// Reads the next token into `token`; false at the end of the file.
bool NextToken(Worker& w, char* token) {
  FillQueue(w);
  TokenQueue& q = w.queue;
  PrefetchQueuedLookup(q, kEntryLead, false);
  PrefetchQueuedLookup(q, kTextLead, true);
  const PendingToken& t = q.ring[q.head];
  q.head = (q.head + 1) % kLookahead;
  q.size--;
  if (t.end_of_file) return false;
  memcpy(token, t.text, strlen(t.text) + 1);
  w.next_hash = t.hash;
  memcpy(w.key, t.word, strlen(t.word) + 1);
  return true;
}

void RestartSlice(Worker& w) {
  SeekCorpus(&w.stream, w.slice_start);
  w.queue.head = w.queue.size = 0;
  w.queue.ended = false;
  w.end_of_file = false;
}

void AssembleSentence(Worker& w) {
  w.sentence_size = 0;
  for (;;) {
    char* token = w.sentence_tokens[w.sentence_size];
    if (!NextToken(w, token)) {
      w.end_of_file = true;
      break;
    }
    int word = SearchTable(WordTable(), w.key, w.next_hash);
    if (word == -1) continue;
    w.slice_words++;
    if (word == 0) break;
    if (sample > 0) {
      StepRng(w.rng_state);
      float draw = static_cast<float>(w.rng_state & 0xFFFF) / static_cast<float>(SUBSAMPLE_RESOLUTION);
      if (draw > KeepValue(vocab[word].count)) continue;
    }
    w.sentence_words[w.sentence_size++] = word;
    if (w.sentence_size >= SENTENCE_CAPACITY) break;
  }
  w.center_position = 0;
  ResolveAnnotations(w);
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
  int target_count = countSyn(w.sentence_tokens[center]);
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
  if (shared_run) return shared_run->report_words(shared_run->context, words);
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

}  // namespace

void RunWorker(long long worker_index, AnnotationFinder find_annotations) {
  Worker w{};
  w.worker_index = worker_index;
  w.find_annotations = find_annotations;
  const size_t row_bytes = static_cast<size_t>(layer1_stride) * sizeof(float);
  w.scratch.hidden_vector = static_cast<float*>(AllocateZeroed(row_bytes));
  w.scratch.hidden_gradient = static_cast<float*>(AllocateZeroed(row_bytes));
  w.scratch.scaled_gradient = static_cast<float*>(AllocateZeroed(row_bytes));
  w.scratch.inputs = static_cast<float*>(AllocateZeroed(row_bytes * MAX_POSITION_INPUTS));
  w.scratch.rng_state = &w.rng_state;
  w.sentence_words = static_cast<long long*>(AllocateZeroed(SENTENCE_CAPACITY * sizeof(long long)));
  w.sentence_tokens =
      static_cast<char(*)[TOKEN_BUFFER_SIZE]>(AllocateZeroed(SENTENCE_CAPACITY * TOKEN_BUFFER_SIZE));
  w.annotated = static_cast<unsigned char*>(AllocateZeroed(SENTENCE_CAPACITY));
  w.found_start = static_cast<int*>(AllocateZeroed(SENTENCE_CAPACITY * sizeof(int)));
  w.found_count = static_cast<unsigned char*>(AllocateZeroed(SENTENCE_CAPACITY));
  w.found = static_cast<int*>(AllocateZeroed(SENTENCE_CAPACITY * MAX_TOKEN_ANNOTATIONS * sizeof(int)));
  w.passes_left = iter;
  // Seeded with the worker's index among all workers of the run, so that the
  // processes sharing a run draw differently.
  w.rng_state = static_cast<uint64_t>(worker_index + (shared_run ? shared_run->first_worker : 0));
  if (!OpenCorpus(&w.stream, train_file))
    Fail("ERROR: training worker %lld cannot open %s\n", worker_index, train_file);
  w.queue.ring = static_cast<PendingToken*>(AllocateZeroed(kLookahead * sizeof(PendingToken)));
  if (shared_run) {
    w.slice_start = shared_run->first_byte + shared_run->bytes / num_threads * worker_index;
    w.slice_budget = shared_run->words / num_threads;
  } else {
    w.slice_start = file_size / num_threads * worker_index;
    w.slice_budget = train_words / num_threads;
  }
  RestartSlice(w);

  for (;;) {
    if (w.sentence_size == 0) AssembleSentence(w);
    if (w.end_of_file || w.slice_words > w.slice_budget) {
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

  if (shared_run) shared_run->finish_worker(shared_run->context);
  CloseCorpus(&w.stream);
  free(w.queue.ring);
  free(w.scratch.hidden_vector);
  free(w.scratch.hidden_gradient);
  free(w.scratch.scaled_gradient);
  free(w.scratch.inputs);
  free(w.sentence_words);
  free(w.sentence_tokens);
  free(w.annotated);
  free(w.found_start);
  free(w.found_count);
  free(w.found);
}

}  // namespace lumora
