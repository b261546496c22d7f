#include "train/worker.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/aligned_buffer.h"
#include "base/error.h"
#include "train/corpus_reader.h"
#include "train/rng.h"
#include "train/schedule.h"
#include "train/updates.h"
#include "vocab/tokens.h"

namespace lumora {

constexpr int SENTENCE_CAPACITY = 2000;
constexpr int SUBSAMPLE_RESOLUTION = 65536;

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

// A worker that cannot go on stops the process as a failure in main would:
// the other workers hold no result worth waiting for.
void RunWorkerOrExit(void* start, AnnotationFinder find_annotations) {
  const WorkerStart& s = *static_cast<const WorkerStart*>(start);
  int status = ExitStatusOf([&] {
    try {
      RunWorker(*s.run, s.worker_index, find_annotations);
    } catch (const Error& error) {
      throw AfterProgress(*s.run->progress, error);
    }
  });
  if (status != 0) exit(status);
}

void* TrainSynsetsModelThread(void* start) {
  RunWorkerOrExit(start, FindSynsets);
  return nullptr;
}

namespace {

struct Worker {
  const Vocabulary* words;
  const Vocabulary* synsets;
  AnnotationFinder find_annotations;
  // Copied from the settings and the vocabulary.
  float sample;
  long long train_words;
  long long slice_budget;  // words a pass of the slice reads at most
  long long passes_left;

  CorpusReader reader;
  Schedule schedule;
  TrainingStep step;
  TargetScratch scratch;
  uint64_t rng_state;

  AlignedBuffer<float> hidden_vector, hidden_gradient, scaled_gradient, inputs;
  AlignedBuffer<long long> sentence_words;
  AlignedBuffer<char[TOKEN_BUFFER_SIZE]> sentence_tokens;
  AlignedBuffer<unsigned char> annotated;
  AlignedBuffer<int> found_start;
  AlignedBuffer<unsigned char> found_count;
  AlignedBuffer<int> found;

  bool end_of_file;  // the sentence being assembled met the end of the file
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

// Looks up the annotations of the assembled sentence's tokens. An empty
// sentence still has its ending token in slot 0, which the position step reads.
void ResolveAnnotations(Worker& w) {
  long long positions = w.sentence_size > 0 ? w.sentence_size : 1;
  int total = 0;
  const bool any_synsets = w.synsets->size > 0;
  for (long long p = 0; p < positions; p++) {
    const char* token = w.sentence_tokens[p];
    w.annotated[p] = IsAnnotated(token);
    w.found_start[p] = total;
    int count = w.annotated[p] && any_synsets ? w.find_annotations(*w.synsets, token, w.found.get() + total) : 0;
    w.found_count[p] = static_cast<unsigned char>(count);
    total += count;
  }
}

void RestartPass(Worker& w) {
  RestartSlice(w.reader);
  w.end_of_file = false;
  w.slice_words = w.sentence_size = 0;
}

void AssembleSentence(Worker& w) {
  w.sentence_size = 0;
  for (;;) {
    char* token = w.sentence_tokens[w.sentence_size];
    if (!NextToken(w.reader, token)) {
      w.end_of_file = true;
      break;
    }
    int word = SearchTable(*w.words, w.reader.key, w.reader.next_hash);
    if (word == -1) continue;
    w.slice_words++;
    if (word == 0) break;
    if (w.sample > 0) {
      StepRng(w.rng_state);
      float draw = static_cast<float>(w.rng_state & 0xFFFF) / static_cast<float>(SUBSAMPLE_RESOLUTION);
      if (draw > KeepValue(w, w.words->entries[word].count)) continue;
    }
    w.sentence_words[w.sentence_size++] = word;
    if (w.sentence_size >= SENTENCE_CAPACITY) break;
  }
  w.center_position = 0;
  ResolveAnnotations(w);
}

void SetUpBuffers(Worker& w) {
  const size_t stride = static_cast<size_t>(w.step.stride);
  w.hidden_vector = MakeAlignedBuffer<float>(stride);
  w.hidden_gradient = MakeAlignedBuffer<float>(stride);
  w.scaled_gradient = MakeAlignedBuffer<float>(stride);
  w.inputs = MakeAlignedBuffer<float>(stride * MAX_POSITION_INPUTS);
  w.scratch = {w.hidden_vector.get(), w.hidden_gradient.get(), w.scaled_gradient.get(), w.inputs.get(),
               &w.rng_state};
  w.sentence_words = MakeAlignedBuffer<long long>(SENTENCE_CAPACITY);
  w.sentence_tokens = MakeAlignedBuffer<char[TOKEN_BUFFER_SIZE]>(SENTENCE_CAPACITY);
  w.annotated = MakeAlignedBuffer<unsigned char>(SENTENCE_CAPACITY);
  w.found_start = MakeAlignedBuffer<int>(SENTENCE_CAPACITY);
  w.found_count = MakeAlignedBuffer<unsigned char>(SENTENCE_CAPACITY);
  w.found = MakeAlignedBuffer<int>(static_cast<size_t>(SENTENCE_CAPACITY) * MAX_TOKEN_ANNOTATIONS);
}

}  // namespace

double WorkerMemoryBytes(long long vector_size) {
  double row = static_cast<double>(RowStride(vector_size)) * sizeof(float) + 64;
  double per_position = sizeof(long long) + TOKEN_BUFFER_SIZE + 1 + sizeof(int) + 1 +
                        MAX_TOKEN_ANNOTATIONS * sizeof(int);
  return row * (3 + MAX_POSITION_INPUTS) + SENTENCE_CAPACITY * per_position +
         kLookahead * sizeof(PendingToken) + CORPUS_BUFFER_BYTES;
}

void RunWorker(const TrainingRun& run, long long worker_index, AnnotationFinder find_annotations) {
  const Settings& settings = *run.settings;
  auto owned = std::make_unique<Worker>();
  Worker& w = *owned;
  w.words = run.words;
  w.synsets = run.synsets;
  w.find_annotations = find_annotations;
  w.sample = settings.sample;
  w.train_words = run.words->total;
  w.slice_budget = w.train_words / settings.num_threads;
  w.passes_left = settings.iter;
  w.step = MakeTrainingStep(settings, *run.model, *run.words, *run.synsets, *run.progress);
  w.schedule = MakeSchedule(settings, w.train_words, *run.progress);
  w.rng_state = static_cast<uint64_t>(worker_index);
  SetUpBuffers(w);
  const long long slice_start = run.file_size / settings.num_threads * worker_index;
  if (!OpenReader(w.reader, settings.train_file.c_str(), slice_start, *run.words))
    Fail("ERROR: training worker %lld cannot open %s\n", worker_index, settings.train_file.c_str());
  RestartPass(w);

  for (;;) {
    if (w.sentence_size == 0) AssembleSentence(w);
    if (w.end_of_file || w.slice_words > w.slice_budget) {
      FinishPass(w.schedule, w.slice_words);
      if (--w.passes_left == 0) break;
      RestartPass(w);
      continue;
    }
    const SentenceView sentence{w.sentence_words.get(), w.annotated.get(), w.found_start.get(),
                                w.found_count.get(),    w.found.get(),     w.sentence_size};
    TrainPosition(w.step, sentence, w.sentence_tokens[w.center_position], w.center_position, w.scratch);
    w.center_position++;
    if (w.center_position >= w.sentence_size) w.sentence_size = 0;
    if (ReportDue(w.schedule, w.slice_words)) ReportProgress(w.schedule, w.slice_words);
  }
}

}  // namespace lumora
