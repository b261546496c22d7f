#include "output/output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/result_file.h"
#include "output/float_text.h"
#include "train/model.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

// The result file is written through one large buffer: a value at a time
// through stdio costs more than formatting it.
constexpr size_t kBufferBytes = 1 << 20;

struct OutputBuffer {
  // A write that fails leaves the file unfinished: on the way out it is
  // closed and removed, and an earlier file of the name stays.
  ResultFile result;
  const char* path = nullptr;
  FILE* file = nullptr;
  std::unique_ptr<char[]> storage;
  char* data = nullptr;
  char* end = nullptr;    // first free byte
  char* limit = nullptr;  // data + kBufferBytes
};

[[noreturn]] void WriteFailed(const OutputBuffer* out) {
  Fail("cannot write the output file %s: %s", out->path, strerror(errno));
}

void OpenOutput(OutputBuffer* out, const char* path) {
  out->path = path;
  if (!OpenResultFile(&out->result, path)) Fail("cannot create the output file %s: %s", path, strerror(errno));
  out->file = out->result.file;
  out->storage = std::make_unique<char[]>(kBufferBytes);
  out->data = out->storage.get();
  out->end = out->data;
  out->limit = out->data + kBufferBytes;
}

void Flush(OutputBuffer* out) {
  size_t bytes = static_cast<size_t>(out->end - out->data);
  if (bytes != 0 && fwrite(out->data, 1, bytes, out->file) != bytes) WriteFailed(out);
  out->end = out->data;
}

// Makes room for `bytes` more bytes (at most kBufferBytes).
inline void Reserve(OutputBuffer* out, size_t bytes) {
  if (static_cast<size_t>(out->limit - out->end) < bytes) Flush(out);
}

void AppendBytes(OutputBuffer* out, const void* bytes, size_t count) {
  if (count > kBufferBytes) {
    Flush(out);
    if (fwrite(bytes, 1, count, out->file) != count) WriteFailed(out);
    return;
  }
  Reserve(out, count);
  memcpy(out->end, bytes, count);
  out->end += count;
}

// Flushes, releases and puts the file in place; a full disk shows up here
// at the latest.
void CloseOutput(OutputBuffer* out) {
  Flush(out);
  out->file = nullptr;
  if (!CommitResultFile(&out->result)) WriteFailed(out);
}

// Entry text and the blank after it.
void AppendText(OutputBuffer* out, const char* text) {
  size_t length = strlen(text);
  if (length + 1 > kBufferBytes) {
    AppendBytes(out, text, length);
    AppendBytes(out, " ", 1);
    return;
  }
  Reserve(out, length + 1);
  memcpy(out->end, text, length);
  out->end[length] = ' ';
  out->end += length + 1;
}

void AppendRow(OutputBuffer* out, bool binary, long long layer1_size, const vocab_entry& entry, const float* row) {
  AppendText(out, entry.text);
  if (binary) {
    AppendBytes(out, row, static_cast<size_t>(layer1_size) * sizeof(float));
  } else {
    char* end = out->end;
    char* last_start = out->limit - kFloatTextMaxBytes;
    for (long long j = 0; j < layer1_size; j++) {
      if (end > last_start) {
        out->end = end;
        Flush(out);
        end = out->end;
      }
      end = AppendFloatText(end, row[j]);
    }
    out->end = end;
  }
  AppendBytes(out, "\n", 1);
}

// Rows of `word_rows` for the words, then of `synset_rows` for the synsets.
void WriteVectors(OutputBuffer* out, const Settings& settings, const Vocabulary& words, const Vocabulary& synsets,
                  const Model& model, const float* word_rows, const float* synset_rows) {
  const long long size = model.layer1_size;
  const long long stride = model.layer1_stride;
  const bool binary = settings.binary != 0;
  char header[64];
  int length = snprintf(header, sizeof(header), "%lld %lld\n", words.size + synsets.size, size);
  AppendBytes(out, header, static_cast<size_t>(length));
  for (long long r = 0; r < words.size; r++) AppendRow(out, binary, size, words.entries[r], word_rows + r * stride);
  for (long long r = 0; r < synsets.size; r++) AppendRow(out, binary, size, synsets.entries[r], synset_rows + r * stride);
}

// Scores of centroids against word rows, a tile of kTileWords words by
// kClassBlock classes at a time. Each score is its own single-precision sum
// in element order (the same rounding as a plain loop over j); only
// independent sums run side by side.
constexpr int kClassBlock = 32;
constexpr int kTileWords = 8;

// Centroids of one block of kClassBlock classes are stored element-major:
// packed[(block * size + j) * kClassBlock + b] is element j of class
// block * kClassBlock + b. Assigns words first_word .. first_word + kWords - 1.
// Word rows as the clustering reads them.
struct WordRows {
  const float* syn0;
  long long size;
  long long stride;
};

template <int kWords>
void AssignTile(const WordRows& words, const float* packed, long long blocks, int class_count, long long first_word,
                int* word_class) {
  const long long size = words.size;
  const float* rows[kWords];
  float best[kWords];
  int best_class[kWords];
  for (int t = 0; t < kWords; t++) {
    rows[t] = words.syn0 + (first_word + t) * words.stride;
    best[t] = -10;
    best_class[t] = 0;
  }
  for (long long block = 0; block < blocks; block++) {
    const float* centroids = packed + block * size * kClassBlock;
    float score[kWords][kClassBlock] = {};
    for (long long j = 0; j < size; j++) {
      const float* column = centroids + j * kClassBlock;
      for (int t = 0; t < kWords; t++) {
        float x = rows[t][j];
        for (int b = 0; b < kClassBlock; b++) score[t][b] += column[b] * x;
      }
    }
    int first_class = static_cast<int>(block * kClassBlock);
    int in_block = class_count - first_class < kClassBlock ? class_count - first_class : kClassBlock;
    // Classes in ascending order, strictly greater wins: ties keep the lower
    // class, and not-a-number scores (empty classes) never win.
    for (int t = 0; t < kWords; t++) {
      for (int b = 0; b < in_block; b++) {
        if (score[t][b] > best[t]) {
          best[t] = score[t][b];
          best_class[t] = first_class + b;
        }
      }
    }
  }
  for (int t = 0; t < kWords; t++) word_class[first_word + t] = best_class[t];
}

void WriteClasses(OutputBuffer* out, const Settings& settings, const Vocabulary& words, const Model& model) {
  const int class_count = static_cast<int>(settings.classes);
  const long long size = model.layer1_size;
  const long long vocab_size = words.size;
  const WordRows rows{model.syn0.data(), size, model.layer1_stride};
  const long long blocks = (class_count + kClassBlock - 1) / kClassBlock;
  std::vector<int> word_class_storage(static_cast<size_t>(vocab_size));
  std::vector<int> count_storage(static_cast<size_t>(class_count));
  std::vector<float> centroid_storage(static_cast<size_t>(class_count) * static_cast<size_t>(size));
  // Padding classes of the last block stay zero and are never chosen.
  std::vector<float> packed_storage(static_cast<size_t>(blocks) * kClassBlock * static_cast<size_t>(size));
  int* word_class = word_class_storage.data();
  int* count = count_storage.data();
  float* centroid = centroid_storage.data();
  float* packed = packed_storage.data();

  for (long long w = 0; w < vocab_size; w++) word_class[w] = static_cast<int>(w % class_count);
  for (int iteration = 0; iteration < 10; iteration++) {
    for (long long k = 0; k < static_cast<long long>(class_count) * size; k++) centroid[k] = 0;
    for (int b = 0; b < class_count; b++) count[b] = 1;
    for (long long w = 0; w < vocab_size; w++) {
      float* target = centroid + word_class[w] * size;
      const float* row = rows.syn0 + w * rows.stride;
      for (long long j = 0; j < size; j++) target[j] += row[j];
      count[word_class[w]]++;
    }
    for (int b = 0; b < class_count; b++) {
      float* c = centroid + b * size;
      float sum = 0;
      for (long long j = 0; j < size; j++) {
        c[j] /= static_cast<float>(count[b]);
        sum += c[j] * c[j];
      }
      sum = sqrtf(sum);
      for (long long j = 0; j < size; j++) c[j] /= sum;
      float* column = packed + (b / kClassBlock) * size * kClassBlock + b % kClassBlock;
      for (long long j = 0; j < size; j++) column[j * kClassBlock] = c[j];
    }
    long long w = 0;
    for (; w + kTileWords <= vocab_size; w += kTileWords)
      AssignTile<kTileWords>(rows, packed, blocks, class_count, w, word_class);
    for (; w < vocab_size; w++) AssignTile<1>(rows, packed, blocks, class_count, w, word_class);
  }

  for (long long w = 0; w < vocab_size; w++) {
    AppendText(out, words.entries[w].text);
    Reserve(out, 16);
    out->end = std::to_chars(out->end, out->end + 16, word_class[w]).ptr;
    *out->end++ = '\n';
  }
}

}  // namespace

// Rows holding a NaN or an infinity: the trace of a training run that
// diverged (a learning rate too high for negative sampling).
static long long CountNonFiniteRows(const Model& model, const float* matrix, long long rows) {
  long long bad = 0;
  for (long long r = 0; r < rows; r++) {
    const float* row = matrix + r * model.layer1_stride;
    bool finite = true;
    for (long long j = 0; j < model.layer1_size; j++) finite &= std::isfinite(row[j]);
    bad += !finite;
  }
  return bad;
}

void CheckVectorsFinite(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets,
                        const Model& model) {
  // Class files use the word vectors only.
  const bool vectors = settings.classes == 0;
  long long rows = words.size + (vectors ? synsets.size : 0);
  long long bad = CountNonFiniteRows(model, model.syn0.data(), words.size);
  if (vectors) bad += CountNonFiniteRows(model, model.syn0conc.data(), synsets.size);
  if (bad > 0)
    Fail("training diverged: %lld of %lld vectors hold values that are not finite numbers; nothing was "
         "written to %s (a smaller -alpha may help)",
         bad, rows, settings.output_file.c_str());
}

void SaveOutput(const Settings& settings, const Vocabulary& words, const Vocabulary& synsets, const Model& model) {
  OutputBuffer out;
  OpenOutput(&out, settings.output_file.c_str());
  if (settings.classes == 0) WriteVectors(&out, settings, words, synsets, model, model.syn0.data(), model.syn0conc.data());
  else WriteClasses(&out, settings, words, model);
  CloseOutput(&out);
  // The output rows score a synset against a context as training does
  // (lumora-annotate's sense choice reads them).
  if (!settings.save_output_file.empty()) {
    OutputBuffer output_rows;
    OpenOutput(&output_rows, settings.save_output_file.c_str());
    WriteVectors(&output_rows, settings, words, synsets, model, model.syn1neg.data(), model.syn1negconc.data());
    CloseOutput(&output_rows);
  }
}

}  // namespace lumora
