#include "train/worker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/aligned_buffer.h"
#include "base/error.h"
#include "train/batched_updates.h"
#include "train/corpus_reader.h"
#include "train/rng.h"
#include "train/schedule.h"
#include "train/updates.h"
#include "vocab/tokens.h"

namespace lumora {

constexpr int kSentenceCapacity = 2000;
constexpr int kSubsampleResolution = 65536;

int FindAnnotationKeys(const Vocabulary& synsets, const char* token, const char* word, int* found) {
  int count = 0;
  ForEachAnnotationKey(token, word, [&](const char* key) {
    int index = SearchVocab(synsets, key);
    if (index != -1) found[count++] = index;
  });
  return count;
}

int FindSynsets(const Vocabulary& synsets, const char* token, int* found) {
  return FindAnnotationKeys(synsets, token, nullptr, found);
}

namespace {

// Thrown at a progress step once the run is stopping; RunWorker takes it.
struct Stopped {};

struct Worker {
  const Vocabulary* words;
  const Vocabulary* synsets;
  AnnotationFinder find_annotations;
  const FirstFailure* failure;  // or null
  // Copied from the settings and the vocabulary.
  float sample;
  long long train_words;
  long long slice_budget;  // words a pass of the slice reads at most
  long long passes_left;

  CorpusReader reader;
  Schedule schedule;
  TrainingStep step;
  TargetScratch scratch;
  BatchedScratch batched;  // with -batch 1 only
  uint64_t rng_state;

  AlignedBuffer<float> hidden_vector, hidden_gradient, scaled_gradient, inputs;
  AlignedBuffer<long long> drawn;
  AlignedBuffer<long long> sentence_words;
  AlignedBuffer<int> target_count;
  AlignedBuffer<unsigned char> annotated;
  AlignedBuffer<int> found_start;
  AlignedBuffer<unsigned char> found_count;
  AlignedBuffer<int> found;

  // Subsampling keep values of the entries before keep_entries; the later
  // ones are always kept.
  AlignedBuffer<float> keep;
  long long keep_entries;

  bool end_of_file;  // the sentence being assembled met the end of the file
  int found_total;   // annotations found in the sentence so far
  long long sentence_size;
  long long center_position;
  long long slice_words;
};

// Probability-like keep value of a word under subsampling; 1 or more keeps it.
float KeepValue(const Worker& w, long long count) {
  float threshold = w.sample * static_cast<float>(w.train_words);
  float ratio = static_cast<float>(count) / threshold;
  return static_cast<float>((sqrt(static_cast<double>(ratio)) + 1) * static_cast<double>(threshold) /
                            static_cast<double>(count));
}

// Keep values of the most frequent entries, which are the only ones that
// subsampling can drop: the entries are sorted by count (entry 0, the line
// end, is never subsampled), so the keep value rises along them, and past
// the first entry whose value is clearly above 1 none can fall below 1.
void SetUpKeepValues(Worker& w) {
  const Vocabulary& words = *w.words;
  long long n = 1;
  while (n < words.size && !(KeepValue(w, words.entries[n].count) >= 1.01f)) n++;
  w.keep = MakeAlignedBuffer<float>(static_cast<size_t>(n));
  w.keep[0] = 1;
  for (long long e = 1; e < n; e++) w.keep[e] = KeepValue(w, words.entries[e].count);
  w.keep_entries = n;
}

// What the position step needs of the token at position p: its number of
// targets, whether it is annotated, and the annotations found in the synset
// vocabulary. An empty sentence gets those of its ending token at position
// 0, which the position step reads.
void ResolvePosition(Worker& w, long long p, const char* token) {
  if (p == 0) w.found_total = 0;
  w.target_count[p] = countSyn(token, w.step.synset_target_usage);
  w.annotated[p] = IsAnnotated(token);
  w.found_start[p] = w.found_total;
  int count = w.annotated[p] && w.synsets->size > 0
                  ? w.find_annotations(*w.synsets, token, w.found.get() + w.found_total)
                  : 0;
  w.found_count[p] = static_cast<unsigned char>(count);
  w.found_total += count;
}

void RestartPass(Worker& w) {
  RestartSlice(w.reader);
  w.end_of_file = false;
  w.slice_words = w.sentence_size = 0;
}

void AssembleSentence(Worker& w) {
  w.sentence_size = 0;
  const Vocabulary& words = *w.words;
  for (;;) {
    const PendingToken* t = NextToken(w.reader);
    if (!t) {
      // The end of a chunk ends the sentence; the end of the file drops it.
      if (!w.reader.chunk_done) w.end_of_file = true;
      break;
    }
    int word = FindInTable(words.hash.data(), words.hash.bits(), words.entries, t->word, t->hash);
    if (word == -1) continue;
    w.slice_words++;
    if (word == 0) {
      if (w.sentence_size == 0) ResolvePosition(w, 0, t->text);
      break;
    }
    if (w.sample > 0) {
      StepRng(w.rng_state);
      float draw = static_cast<float>(w.rng_state & 0xFFFF) / static_cast<float>(kSubsampleResolution);
      if (word < w.keep_entries && draw > w.keep[word]) continue;
    }
    ResolvePosition(w, w.sentence_size, t->text);
    w.sentence_words[w.sentence_size++] = word;
    if (w.sentence_size >= kSentenceCapacity) break;
  }
  w.center_position = 0;
}

void SetUpBuffers(Worker& w) {
  const size_t stride = static_cast<size_t>(w.step.stride);
  w.hidden_vector = MakeAlignedBuffer<float>(stride);
  w.hidden_gradient = MakeAlignedBuffer<float>(stride);
  w.scaled_gradient = MakeAlignedBuffer<float>(stride);
  w.inputs = MakeAlignedBuffer<float>(stride * kMaxPositionInputs);
  w.drawn = MakeAlignedBuffer<long long>(static_cast<size_t>(w.step.negative > 0 ? w.step.negative + 1 : 1));
  w.scratch = {w.hidden_vector.get(), w.hidden_gradient.get(), w.scaled_gradient.get(), w.inputs.get(),
               w.drawn.get(), &w.rng_state};
  if (w.step.batch) w.batched = MakeBatchedScratch(w.step, &w.rng_state);
  w.sentence_words = MakeAlignedBuffer<long long>(kSentenceCapacity);
  w.target_count = MakeAlignedBuffer<int>(kSentenceCapacity);
  w.annotated = MakeAlignedBuffer<unsigned char>(kSentenceCapacity);
  w.found_start = MakeAlignedBuffer<int>(kSentenceCapacity);
  w.found_count = MakeAlignedBuffer<unsigned char>(kSentenceCapacity);
  w.found = MakeAlignedBuffer<int>(static_cast<size_t>(kSentenceCapacity) * kMaxTokenAnnotations);
}

// Trains the position center_position of the assembled sentence and moves on.
void TrainNextPosition(Worker& w) {
  const SentenceView sentence{w.sentence_words.get(), w.annotated.get(), w.found_start.get(),
                              w.found_count.get(),    w.found.get(),     w.sentence_size,
                              w.target_count.get()};
  if (w.step.batch) TrainPositionBatched(w.step, sentence, w.center_position, w.batched);
  else TrainPosition(w.step, sentence, w.center_position, w.scratch);
  w.center_position++;
  if (w.center_position >= w.sentence_size) {
    if (w.step.batch) FinishSentenceBatched(w.step, sentence, w.batched);
    w.sentence_size = 0;
  }
  if (ReportDue(w.schedule, w.slice_words)) {
    ReportProgress(w.schedule, w.slice_words);
    // Looked at here only: once every 10,000 words costs nothing.
    if (w.failure && w.failure->Stopping()) throw Stopped{};
  }
}

// One worker's fixed slice: from its start for slice_budget words or to the
// end of the file, iter times.
void TrainSlices(Worker& w) {
  for (;;) {
    if (w.sentence_size == 0) AssembleSentence(w);
    if (w.end_of_file || w.slice_words > w.slice_budget) {
      FinishPass(w.schedule, w.slice_words);
      if (--w.passes_left == 0) break;
      RestartPass(w);
      continue;
    }
    TrainNextPosition(w);
  }
}

// Takes the next chunk that holds a line and reads from its first line.
// False when every chunk of every pass has been taken.
bool TakeChunk(Worker& w, ChunkHandout& chunks) {
  for (;;) {
    long long taken = chunks.next.fetch_add(1, std::memory_order_relaxed);
    if (taken >= chunks.per_pass * chunks.passes) return false;
    long long start = chunks.first_byte + (taken % chunks.per_pass * chunks.every + chunks.part) * chunks.bytes;
    ReadFrom(w.reader, start > 0 ? start - 1 : 0);
    w.end_of_file = false;
    if (start > 0) {
      // The line running into the chunk belongs to the chunk before.
      for (int byte = 0; byte != '\n' && byte >= 0;) byte = GetCorpusByte(&w.reader.stream);
    }
    w.reader.chunk_end = std::min(start + chunks.bytes, chunks.file_size);
    if (!w.reader.stream.eof && TellCorpus(&w.reader.stream) < w.reader.chunk_end) return true;
  }
}

// Chunks as they come, until none is left. A sentence is cut only by a line
// end or by its capacity, so the chunks' sentences are those of the whole
// corpus; the words are counted as one slice that never restarts.
void TrainChunks(Worker& w, ChunkHandout& chunks) {
  while (TakeChunk(w, chunks)) {
    for (;;) {
      AssembleSentence(w);
      if (w.end_of_file) break;  // a last line without a line end: not trained
      // The mark alone: the chunk's last sentence ended with its line.
      if (w.reader.chunk_done && w.sentence_size == 0) break;
      // An empty line still takes its one position step.
      do TrainNextPosition(w);
      while (w.sentence_size > 0);
      if (w.reader.chunk_done) break;
    }
  }
  w.sentence_size = 0;
  FinishPass(w.schedule, w.slice_words);
}

// Chunks from the reader thread as they come, until it has handed out its
// last one. Each chunk is read as a file of its own that ends with a line
// feed (or, at the end of a pass, with the corpus's last line, which is then
// left out as it is from the last chunk of a plain corpus); the words are
// counted as one slice that never restarts.
void TrainQueuedChunks(Worker& w, ChunkQueue& queue) {
  static const FirstFailure never;  // a run without a failure to look at
  const FirstFailure& failure = w.failure ? *w.failure : never;
  QueuedChunk chunk;
  while (TakeQueuedChunk(queue, failure, &chunk)) {
    ReadChunk(w.reader, chunk.bytes.data(), chunk.size);
    w.end_of_file = false;
    for (;;) {
      AssembleSentence(w);
      if (w.end_of_file) break;
      do TrainNextPosition(w);
      while (w.sentence_size > 0);
    }
    ReturnQueuedChunk(queue, std::move(chunk));
  }
  w.sentence_size = 0;
  FinishPass(w.schedule, w.slice_words);
}

}  // namespace

void PrepareChunks(ChunkHandout& chunks, long long file_size, long long chunk_bytes, long long passes) {
  PrepareChunks(chunks, 0, file_size, chunk_bytes, passes);
}

void PrepareChunks(ChunkHandout& chunks, long long first_byte, long long end_byte, long long chunk_bytes,
                   long long passes) {
  chunks.next.store(0, std::memory_order_relaxed);
  chunks.first_byte = first_byte;
  chunks.file_size = end_byte;
  chunks.bytes = chunk_bytes > 0 ? chunk_bytes : 1;
  chunks.per_pass = (end_byte - first_byte + chunks.bytes - 1) / chunks.bytes;
  chunks.passes = passes;
}

void PrepareChunksInTurn(ChunkHandout& chunks, long long file_size, long long chunk_bytes, long long passes,
                         long long every, long long part) {
  PrepareChunks(chunks, 0, file_size, chunk_bytes, passes);
  chunks.every = std::max(every, 1LL);
  chunks.part = part;
  chunks.per_pass = chunks.per_pass > part ? (chunks.per_pass - part + chunks.every - 1) / chunks.every : 0;
}

long long ChunkBytesFor(long long bytes, long long workers) {
  // About 64 chunks per worker and pass: the last one taken costs little
  // beside the pass, and taking one costs a seek and a buffer refill.
  return std::clamp(bytes / (std::max(workers, 1LL) * 64), 1LL << 16, 1LL << 24);
}

double WorkerMemoryBytes(long long vector_size) {
  double row = static_cast<double>(RowStride(vector_size)) * sizeof(float) + 64;
  double per_position = sizeof(long long) + sizeof(int) + 1 + sizeof(int) + 1 +
                        kMaxTokenAnnotations * sizeof(int);
  return row * (3 + kMaxPositionInputs) + kSentenceCapacity * per_position +
         kRing * sizeof(PendingToken) + kCorpusBufferBytes;
}

void RunWorker(const TrainingRun& run, long long worker_index, AnnotationFinder find_annotations) {
  const Settings& settings = *run.settings;
  auto owned = std::make_unique<Worker>();
  Worker& w = *owned;
  w.words = run.words;
  w.synsets = run.synsets;
  w.find_annotations = find_annotations;
  w.failure = run.failure;
  w.sample = settings.sample;
  w.train_words = run.words->total;
  const SharedRun* shared = run.shared;
  w.slice_budget = (shared ? shared->words : w.train_words) / settings.num_threads;
  w.passes_left = settings.iter;
  w.step = MakeTrainingStep(settings, *run.model, *run.words, *run.synsets, *run.progress);
  w.schedule = MakeSchedule(settings, w.train_words, *run.progress);
  w.schedule.shared = shared;
  if (shared) w.schedule.report_interval = shared->report_interval;
  // Seeded with the worker's index among all workers of the run, so that the
  // processes sharing a run draw differently.
  w.rng_state = static_cast<uint64_t>(worker_index + (shared ? shared->first_worker : 0));
  SetUpBuffers(w);
  const long long slice_start = shared ? shared->first_byte + shared->bytes / settings.num_threads * worker_index
                                       : run.file_size / settings.num_threads * worker_index;
  if (run.queue)
    OpenChunkReader(w.reader, *run.words);
  else if (!OpenReader(w.reader, settings.train_file.c_str(), slice_start, *run.words))
    Fail("training worker %lld cannot open %s", worker_index, settings.train_file.c_str());
  if (w.sample > 0) SetUpKeepValues(w);
  // Chunks taken in turn with other processes go through the hand-out even
  // for one thread.
  try {
    if (run.queue) {
      TrainQueuedChunks(w, *run.queue);
    } else if (run.chunks && (settings.num_threads > 1 || run.chunks->every > 1)) {
      TrainChunks(w, *run.chunks);
    } else {
      RestartPass(w);
      TrainSlices(w);
    }
  } catch (const Stopped&) {
  }
}

}  // namespace lumora
