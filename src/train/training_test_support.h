#pragma once
// Test-only helpers of the training tests: a small hand-built model in a
// world of fresh objects (settings, vocabularies, model), and an independent
// scalar model of the training rules (tokens, sentences, targets, scores,
// draws and updates) to check the trainer against. The scalar model reads the
// world's settings, the hand-built codes and the sampling tables, and nothing
// else of the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "testing/test_support.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/updates.h"
#include "train/worker.h"
#include "vocab/unigram_table.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace training_test {

inline uint64_t Step(uint64_t state) { return state * 25214903917ull + 11; }
inline uint64_t Steps(uint64_t state, int n) {
  for (int i = 0; i < n; i++) state = Step(state);
  return state;
}

// ---------------------------------------------------------------------------
// Hand-built vocabularies and model.

struct Entry {
  std::string text;
  long long count = 1;
  long long annotated = 0;     // annotated_count (word entries only)
  std::vector<int> nodes = {}; // Huffman path, root first
  std::vector<int> bits = {};  // Huffman code, same length
};

// Texts of the hand-built entries, so that the scalar model looks keys up on
// its own.
struct Vocabularies {
  std::map<std::string, int> words, synsets;
};

// Adds the entries to `vocabulary`, then gives them their codes.
inline void FillEntries(Vocabulary& vocabulary, const std::vector<Entry>& entries, std::map<std::string, int>& indices) {
  for (const Entry& e : entries) {
    int i = AddWordToVocab(vocabulary, e.text.c_str());
    vocab_entry& entry = vocabulary.entries[i];
    entry.count = e.count;
    entry.annotated_count = e.annotated;
    entry.code_length = static_cast<signed char>(e.nodes.size());
    indices[e.text] = i;
  }
  AllocateCodeSlots(vocabulary);
  for (long long i = 0; i < vocabulary.size; i++) {
    const Entry& e = entries[static_cast<size_t>(i)];
    for (size_t d = 0; d < e.nodes.size(); d++) {
      vocabulary.entries[i].path_nodes[d] = e.nodes[d];
      vocabulary.entries[i].code_bits[d] = static_cast<char>(e.bits[d]);
    }
  }
}

enum MatrixId { kSyn0, kSyn1, kSyn1neg, kSyn0conc, kSyn1conc, kSyn1negconc, kMatrices };
inline const char* MatrixName(int m) {
  static const char* names[] = {"syn0", "syn1", "syn1neg", "syn0conc", "syn1conc", "syn1negconc"};
  return names[m];
}
// Slot of the table that the draw taken from `state` (after its step) reads.
inline uint64_t DrawSlot(uint64_t state_after_step) { return (state_after_step >> 16) % kTableSize; }
// Unpadded copies of the six matrices.
struct Matrices {
  long long dim = 0;
  std::vector<float> m[kMatrices];
  float* Row(int id, long long r) { return m[id].data() + r * dim; }
  const float* Row(int id, long long r) const { return m[id].data() + r * dim; }
};

inline bool Close(float a, float b, double rel) {
  double diff = std::fabs(static_cast<double>(a) - b);
  return diff <= rel * std::fmax(std::fabs(a), std::fabs(b)) + 1e-9;
}

// True when row r of matrix `id` differs between the two.
inline bool RowChanged(const Matrices& before, const Matrices& after, int id, long long r) {
  for (long long j = 0; j < before.dim; j++)
    if (before.Row(id, r)[j] != after.Row(id, r)[j]) return true;
  return false;
}

// Rows of matrix `id` that differ.
inline std::vector<long long> ChangedRows(const Matrices& before, const Matrices& after, int id) {
  std::vector<long long> rows;
  for (long long r = 0; r < static_cast<long long>(before.m[id].size()) / std::max(1LL, before.dim); r++)
    if (RowChanged(before, after, id, r)) rows.push_back(r);
  return rows;
}

// ---------------------------------------------------------------------------
// Tokens, written from the corpus rules.

inline int SeparatorOffset(const std::string& token) {
  size_t hit = token.find("%&$");
  return hit == std::string::npos ? -1 : static_cast<int>(hit);
}
inline bool Annotated(const std::string& token) { return SeparatorOffset(token) > 0; }
inline std::string WordPart(const std::string& token) {
  int offset = SeparatorOffset(token);
  return offset < 0 ? token : token.substr(0, offset);
}
// Synset ids of a token in annotation order (a cut id ends at the token end).
inline std::vector<std::string> AnnotationIds(const std::string& token) {
  std::vector<std::string> ids;
  size_t offset = 0;
  while (offset < token.size()) {
    size_t hit = token.find("%&$", offset);
    if (hit == std::string::npos) break;
    ids.push_back(token.substr(hit + 3, 12));
    offset = hit + 12;
  }
  return ids;
}
// Tokens of a corpus as a worker reads them from byte `from` on: blanks,
// tabs and line feeds separate, a line feed also yields "</s>", and a token
// that the end of the file cuts off is not used. No carriage returns or
// over-long tokens are expected here.
inline std::vector<std::string> Tokenize(const std::string& corpus, size_t from = 0) {
  std::vector<std::string> tokens;
  std::string current;
  for (size_t i = from; i < corpus.size(); i++) {
    char c = corpus[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
      if (c == '\n') tokens.push_back("</s>");
    } else {
      current += c;
    }
  }
  return tokens;
}

// ---------------------------------------------------------------------------
// The scalar model.

struct ScalarModel {
  Matrices mats;
  Vocabularies vocabularies;
  bool sense_mode = false;
  uint64_t rng = 0;
  float sigmoid[kSigmoidTableSize];
  long long word_count = 0;  // word_count_actual
  float alpha_now = 0;
};

// One sentence: its tokens and their word indices.
struct Sentence {
  std::vector<std::string> tokens;
  std::vector<long long> words;
};

// Dot product in single precision. Products are summed in four lanes
// (element j into lane j mod 4), the lanes then pairwise, which is how any
// 4-wide vector sum adds up short rows; other orders differ in the last bits.
inline float Dot(const float* a, const float* b, long long n) {
  float lanes[4] = {0, 0, 0, 0};
  for (long long j = 0; j < n; j++) lanes[j % 4] = lanes[j % 4] + a[j] * b[j];
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

struct Input {
  int matrix;
  long long row;
};

inline std::vector<float> RowCopy(const ScalarModel& model, const Input& in) {
  const float* row = model.mats.Row(in.matrix, in.row);
  return std::vector<float>(row, row + model.mats.dim);
}

// The objects a test of the training builds fresh: settings, the two
// vocabularies, the trainer's model (`net`) and, once training starts, the
// shared progress; and every helper that reads them.
class TrainingWorld {
 public:
  Settings settings;
  Vocabulary words;
  Vocabulary synsets;
  Model net;
  long long file_size = 0;  // of the corpus that UseCorpus wrote
  std::unique_ptr<Progress> progress;  // of the last trainer step or worker
  // Planted slots of the two sampling tables (slot -> entry); every other
  // slot holds entry 0.
  std::map<uint64_t, int> planted_words, planted_synsets;

  // The trainer's step for the world as it is, with fresh shared progress
  // at the starting rate.
  TrainingStep MakeStep() {
    progress = std::make_unique<Progress>(settings.alpha, 0);
    return MakeTrainingStep(settings, net, words, synsets, *progress);
  }

  // Runs the trainer's worker `worker_index` over the world, with fresh
  // shared progress.
  void RunTrainerWorker(long long worker_index, AnnotationFinder find_annotations) {
    progress = std::make_unique<Progress>(settings.alpha, 0);
    const TrainingRun run{&settings, &words, &synsets, &net, progress.get(), file_size};
    RunWorker(run, worker_index, find_annotations);
  }

  // Runs `workers` of the trainer's workers at once (or, with `alone`, only
  // the last of them: it finds no other to share the chunks with) over the
  // world, the corpus (or its bytes [first_byte, end_byte) when end_byte is
  // set) handed out in chunks of `chunk_bytes`, with fresh shared progress.
  void RunChunkedWorkers(int workers, long long chunk_bytes, bool alone, AnnotationFinder find_annotations,
                         long long first_byte = 0, long long end_byte = -1, long long every = 1, long long part = 0) {
    progress = std::make_unique<Progress>(settings.alpha, 0);
    settings.num_threads = workers;
    ChunkHandout chunks;
    if (every > 1) PrepareChunksInTurn(chunks, file_size, chunk_bytes, settings.iter, every, part);
    else PrepareChunks(chunks, first_byte, end_byte < 0 ? file_size : end_byte, chunk_bytes, settings.iter);
    const TrainingRun run{&settings, &words, &synsets, &net, progress.get(), file_size, &chunks};
    if (alone) {
      RunWorker(run, workers - 1, find_annotations);
      return;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; i++) threads.emplace_back([&, i] { RunWorker(run, i, find_annotations); });
    for (std::thread& t : threads) t.join();
  }

  // Fresh settings (the caller changes them afterwards) and the given
  // entries, in the given order, with their counts and codes. The word
  // vocabulary's total is the sum of the word counts.
  Vocabularies BuildVocabularies(const std::vector<Entry>& word_entries, const std::vector<Entry>& synset_entries) {
    settings = Settings();
    words = Vocabulary();
    synsets = Vocabulary();
    Vocabularies v;
    FillEntries(words, word_entries, v.words);
    FillEntries(synsets, synset_entries, v.synsets);
    for (const Entry& e : word_entries) words.total += e.count;
    return v;
  }

  Matrix& MatrixOf(int m) {
    Matrix* all[] = {&net.syn0, &net.syn1, &net.syn1neg, &net.syn0conc, &net.syn1conc, &net.syn1negconc};
    return *all[m];
  }
  const Matrix& MatrixOf(int m) const { return const_cast<TrainingWorld*>(this)->MatrixOf(m); }
  long long MatrixRows(int m) const { return m < kSyn0conc ? words.size : synsets.size; }

  // Allocates all six matrices (whatever hs and negative say, so that a stray
  // write shows) and fills every value from a generator of the test's own,
  // uniform in [-scale, scale). Padding stays zero. Also the sigmoid table
  // and both sampling tables: all slots 0 (so every draw falls back to the
  // remainder rule) except the ones planted.
  void BuildMatrices(uint64_t seed, float scale) {
    net.layer1_size = settings.layer1_size;
    net.layer1_stride = RowStride(settings.layer1_size);
    uint64_t state = seed;
    for (int m = 0; m < kMatrices; m++) {
      Matrix matrix = AllocateMatrix(MatrixRows(m), net.layer1_stride);
      for (long long r = 0; r < MatrixRows(m); r++)
        for (long long j = 0; j < settings.layer1_size; j++) {
          state = Step(state);
          matrix[r * net.layer1_stride + j] = (static_cast<float>((state >> 20) & 0xFFFF) / 65536.0f * 2 - 1) * scale;
        }
      MatrixOf(m) = std::move(matrix);
    }
    InitExpTable(net);
    EnsureSamplingTables();
  }

  // Both sampling tables with nothing planted.
  void EnsureSamplingTables() {
    planted_words.clear();
    planted_synsets.clear();
    InstallTestTables();
  }
  // Runs for the planted slots: entry 0 in between, one run per planted slot.
  static void BuildTestTable(const std::map<uint64_t, int>& planted, SamplingTable& t) {
    std::vector<SamplingRun> runs;
    uint64_t next = 0;
    for (auto [slot, entry] : planted) {
      if (slot > next) runs.push_back({static_cast<int>(next), 0});
      runs.push_back({static_cast<int>(slot), entry});
      next = slot + 1;
    }
    if (next < static_cast<uint64_t>(kTableSize)) runs.push_back({static_cast<int>(next), 0});
    t.count = static_cast<int>(runs.size());
    runs.push_back({kTableSize, runs.back().entry});
    free(t.runs);
    t.runs = static_cast<SamplingRun*>(malloc(runs.size() * sizeof(SamplingRun)));
    std::copy(runs.begin(), runs.end(), t.runs);
    IndexSamplingRuns(t);
  }
  void InstallTestTables() {
    BuildTestTable(planted_words, net.table);
    BuildTestTable(planted_synsets, net.synsets_table);
  }
  // Makes `t` (net.table or net.synsets_table) give `value` at `slot`.
  void Plant(SamplingTable& t, uint64_t slot, int value) {
    (&t == &net.synsets_table ? planted_synsets : planted_words)[slot] = value;
    InstallTestTables();
  }

  inline Matrices Snapshot() {
    Matrices s;
    s.dim = settings.layer1_size;
    for (int id = 0; id < kMatrices; id++) {
      const float* matrix = MatrixOf(id).data();
      for (long long r = 0; r < MatrixRows(id); r++)
        for (long long j = 0; j < settings.layer1_size; j++) s.m[id].push_back(matrix[r * net.layer1_stride + j]);
    }
    return s;
  }

  inline bool Close(float a, float b, double rel) {
    double diff = std::fabs(static_cast<double>(a) - b);
    return diff <= rel * std::fmax(std::fabs(a), std::fabs(b)) + 1e-9;
  }

  // Every value of the live matrices against `expected`, and every padding
  // value zero. Reports the first few differences.
  inline void ExpectMatrices(const Matrices& expected, double rel = 1e-6) {
    int reported = 0;
    for (int id = 0; id < kMatrices; id++) {
      const float* matrix = MatrixOf(id).data();
      for (long long r = 0; r < MatrixRows(id); r++) {
        for (long long j = 0; j < net.layer1_stride; j++) {
          float got = matrix[r * net.layer1_stride + j];
          bool ok = j < settings.layer1_size ? Close(got, expected.Row(id, r)[j], rel) : got == 0.0f;
          if (!ok && reported++ < 8)
            ADD_FAILURE() << MatrixName(id) << " row " << r << " element " << j << ": got " << got << ", expected "
                          << (j < settings.layer1_size ? expected.Row(id, r)[j] : 0.0f);
        }
      }
    }
  }

  inline int TargetCount(const std::string& token) {
    int k = 0;
    for (size_t hit = token.find("%&$"); hit != std::string::npos; hit = token.find("%&$", hit + 1)) k++;
    switch (settings.synset_target_usage) {
      case 0: return 1;
      case 1: return k + 1;
      case 2: return k;
      default: return k >= 1 ? k : 1;
    }
  }

  inline ScalarModel MakeModel(const Vocabularies& v, bool sense_mode, uint64_t rng) {
    ScalarModel model;
    model.mats = Snapshot();
    model.vocabularies = v;
    model.sense_mode = sense_mode;
    model.rng = rng;
    model.alpha_now = settings.alpha;
    for (int i = 0; i < kSigmoidTableSize; i++) {
      float x = (static_cast<float>(i) / kSigmoidTableSize * 2 - 1) * kSigmoidBound;
      float e = static_cast<float>(std::exp(static_cast<double>(x)));
      model.sigmoid[i] = e / (e + 1);
    }
    return model;
  }

  // Found synsets (or senses) of a context occurrence.
  inline std::vector<long long> Found(const ScalarModel& model, const std::string& token) {
    std::vector<long long> found;
    if (!Annotated(token)) return found;
    for (const std::string& id : AnnotationIds(token)) {
      std::string key = model.sense_mode ? WordPart(token) + "_" + std::string(id.c_str()) : std::string(id.c_str());
      auto it = model.vocabularies.synsets.find(key);
      if (it != model.vocabularies.synsets.end()) found.push_back(it->second);
    }
    return found;
  }

  inline std::vector<Input> Inputs(const ScalarModel& model, const Sentence& s, long long p) {
    std::vector<Input> inputs;
    long long w = s.words[p];
    std::vector<long long> found = Found(model, s.tokens[p]);
    if (settings.synset_input_usage >= 2 && words.entries[w].annotated_count != 0) {
      for (long long f : found) inputs.push_back({kSyn0conc, f});
    } else {
      inputs.push_back({kSyn0, w});
      if (settings.synset_input_usage != 0)
        for (long long f : found) inputs.push_back({kSyn0conc, f});
    }
    return inputs;
  }

  inline void ApplyInputUpdate(ScalarModel& model, const Sentence& s, long long p, const std::vector<float>& delta) {
    long long w = s.words[p];
    const long long dim = model.mats.dim;
    if (Annotated(s.tokens[p]) || settings.update != 0 || words.entries[w].annotated_count == 0)
      for (long long j = 0; j < dim; j++) model.mats.Row(kSyn0, w)[j] += delta[j];
    for (long long f : Found(model, s.tokens[p]))
      for (long long j = 0; j < dim; j++) model.mats.Row(kSyn0conc, f)[j] += delta[j];
  }

  // Scores the outputs of `target` against the inputs xs (scores summed over
  // the inputs) and changes the output rows; gathers into grad.
  inline void Outputs(ScalarModel& model, bool synset_target, long long target, const std::vector<std::vector<float>>& xs,
                      int n, std::vector<float>& grad) {
    const long long dim = model.mats.dim;
    const float nf = static_cast<float>(n);
    auto score_and_apply = [&](float* row, float g) {
      for (long long j = 0; j < dim; j++) grad[j] += g * row[j];
      for (const auto& x : xs)
        for (long long j = 0; j < dim; j++) row[j] += (g * x[j]) / nf;
    };
    auto score = [&](const float* row) {
      float f = 0;
      for (const auto& x : xs) f += Dot(x.data(), row, dim);
      return f;
    };
    auto slot = [](float f) { return static_cast<int>((f + 6) * 83); };
    if (settings.hs) {
      const vocab_entry& entry = synset_target ? synsets.entries[target] : words.entries[target];
      for (int d = 0; d < entry.code_length; d++) {
        float* row = model.mats.Row(synset_target ? kSyn1conc : kSyn1, entry.path_nodes[d]);
        float f = score(row);
        if (f <= -6 || f >= 6) continue;
        float g = (static_cast<float>(1 - entry.code_bits[d]) - model.sigmoid[slot(f)]) * model.alpha_now;
        score_and_apply(row, g);
      }
    }
    if (settings.negative > 0) {
      const long long size = synset_target ? synsets.size : words.size;
      // The planted slots themselves, not the training's index over them.
    const std::map<uint64_t, int>& planted = synset_target ? planted_synsets : planted_words;
    auto draw = [&](uint64_t slot) {
      auto it = planted.find(slot);
      return it == planted.end() ? 0 : it->second;
    };
      for (int d = 0; d <= settings.negative; d++) {
        long long sample_index;
        float label;
        if (d == 0) {
          sample_index = target;
          label = 1;
        } else {
          model.rng = Step(model.rng);
          sample_index = draw(DrawSlot(model.rng));
          if (sample_index == 0) {
            if (size - 1 == 0) continue;  // nothing to fall back on: the draw is spent
            sample_index = static_cast<long long>(model.rng % static_cast<uint64_t>(size - 1) + 1);
          }
          if (sample_index == target) continue;
          label = 0;
        }
        float* row = model.mats.Row(synset_target ? kSyn1negconc : kSyn1neg, sample_index);
        float f = score(row);
        float g;
        if (f > 6) g = (label - 1) * model.alpha_now;
        else if (f < -6) g = label * model.alpha_now;
        else g = (label - model.sigmoid[slot(f)]) * model.alpha_now;
        score_and_apply(row, g);
      }
    }
  }

  inline std::vector<long long> ContextPositions(const Sentence& s, long long center, long long shrink) {
    std::vector<long long> positions;
    for (long long a = shrink; a <= 2 * settings.window - shrink; a++) {
      if (a == settings.window) continue;
      long long p = center - settings.window + a;
      if (p >= 0 && p < static_cast<long long>(s.words.size())) positions.push_back(p);
    }
    return positions;
  }

  // One target, with the given window shrink and divisor n.
  inline void Target(ScalarModel& model, bool synset_target, long long target, const Sentence& s, long long center,
                     long long shrink, int n) {
    const long long dim = model.mats.dim;
    const std::vector<long long> contexts = ContextPositions(s, center, shrink);
    if (settings.cbow) {
      std::vector<float> hidden(dim, 0.0f);
      int count = 0;
      for (long long p : contexts)
        for (const Input& in : Inputs(model, s, p)) {
          for (long long j = 0; j < dim; j++) hidden[j] += model.mats.Row(in.matrix, in.row)[j];
          count++;
        }
      if (count == 0) return;
      for (long long j = 0; j < dim; j++) hidden[j] /= static_cast<float>(count);
      std::vector<float> grad(dim, 0.0f);
      Outputs(model, synset_target, target, {hidden}, n, grad);
      for (long long j = 0; j < dim; j++) grad[j] /= static_cast<float>(n);
      for (long long p : contexts) ApplyInputUpdate(model, s, p, grad);
    } else {
      for (long long p : contexts) {
        std::vector<std::vector<float>> xs;
        for (const Input& in : Inputs(model, s, p)) xs.push_back(RowCopy(model, in));
        std::vector<float> grad(dim, 0.0f);
        Outputs(model, synset_target, target, xs, n, grad);
        for (long long j = 0; j < dim; j++) grad[j] /= static_cast<float>(n);
        ApplyInputUpdate(model, s, p, grad);
      }
    }
  }

  // The synset (or sense) targets of a center token, in annotation order.
  inline std::vector<long long> SynsetTargets(const ScalarModel& model, const std::string& token) {
    if (settings.synset_target_usage == 0 || !Annotated(token)) return {};
    return Found(model, token);
  }

  // One position step: target count, window shrink, word target, then each
  // synset target with a window shrink of its own. `center_token` is the
  // center's token (for an empty sentence, the token that ended it).
  inline void Position(ScalarModel& model, const Sentence& s, long long center, const std::string& center_token) {
    int n = TargetCount(center_token);
    if (n == 0) return;
    model.rng = Step(model.rng);
    long long shrink = static_cast<long long>(model.rng % static_cast<uint64_t>(settings.window));
    if (settings.synset_target_usage <= 1 && center < static_cast<long long>(s.words.size()))
      Target(model, false, s.words[center], s, center, shrink, n);
    for (long long target : SynsetTargets(model, center_token)) {
      model.rng = Step(model.rng);
      shrink = static_cast<long long>(model.rng % static_cast<uint64_t>(settings.window));
      Target(model, true, target, s, center, shrink, n);
    }
  }

  inline void ProgressStep(ScalarModel& model, long long& reported, long long slice_words) {
    model.word_count += slice_words - reported;
    float planned = static_cast<float>(settings.iter * words.total + 1);
    const float starting_alpha = settings.alpha;
    float next = starting_alpha * (1 - model.word_count / planned);
    if (next < starting_alpha * 0.0001) next = static_cast<float>(starting_alpha * 0.0001);
    model.alpha_now = next;
    reported = slice_words;
  }

  // A whole worker over `corpus`: its slice from byte `slice_start`, its word
  // budget train_words / num_threads, `iter` passes. The learning rate lives
  // in model.alpha_now.
  inline void Worker(ScalarModel& model, const std::string& corpus, size_t slice_start) {
    const std::vector<std::string> tokens = Tokenize(corpus, slice_start);
    const long long capacity = 2000;
    for (long long pass = 0; pass < settings.iter; pass++) {
      size_t next = 0;
      long long slice_words = 0, reported = 0;
      for (;;) {
        Sentence s;
        std::string ending;
        bool end_of_file = false;
        for (;;) {
          if (next >= tokens.size()) {
            end_of_file = true;
            break;
          }
          const std::string& token = tokens[next++];
          auto it = model.vocabularies.words.find(WordPart(token));
          if (it == model.vocabularies.words.end()) continue;
          slice_words++;
          if (it->second == 0) {
            ending = token;
            break;
          }
          if (settings.sample > 0) {
            model.rng = Step(model.rng);
            float draw = static_cast<float>(model.rng & 0xFFFF) / 65536.0f;
            long long count = words.entries[it->second].count;
            float t = settings.sample * static_cast<float>(words.total);
            float ratio = static_cast<float>(count) / t;
            float keep = static_cast<float>((std::sqrt(static_cast<double>(ratio)) + 1) * t / count);
            if (draw > keep) continue;
          }
          s.tokens.push_back(token);
          s.words.push_back(it->second);
          if (static_cast<long long>(s.words.size()) == capacity) break;
        }
        if (end_of_file || slice_words > words.total / settings.num_threads) {
          model.word_count += slice_words - reported;
          break;
        }
        long long positions = std::max<long long>(1, s.words.size());
        for (long long c = 0; c < positions; c++) {
          Position(model, s, c, s.words.empty() ? ending : s.tokens[c]);
          if (slice_words - reported > 10000) ProgressStep(model, reported, slice_words);
        }
      }
    }
  }

  // Writes a corpus file and keeps its size, as a run's vocabulary phase
  // leaves them for the workers.
  std::string UseCorpus(const std::string& dir, const std::string& bytes) {
    std::string path = dir + "/corpus.txt";
    testing_support::WriteFile(path, bytes);
    settings.train_file = path;
    file_size = static_cast<long long>(bytes.size());
    return path;
  }
};

}  // namespace training_test

}  // namespace lumora
