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
#include "cli/settings.h"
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
  FILE* file = nullptr;
  std::unique_ptr<char[]> storage;
  char* data = nullptr;
  char* end = nullptr;    // first free byte
  char* limit = nullptr;  // data + kBufferBytes
};

[[noreturn]] void WriteFailed() {
  Fail("ERROR: cannot write the output file %s: %s\n", output_file, strerror(errno));
}

void OpenOutput(OutputBuffer* out) {
  if (!OpenResultFile(&out->result, output_file))
    Fail("ERROR: cannot create the output file %s: %s\n", output_file, strerror(errno));
  out->file = out->result.file;
  out->storage = std::make_unique<char[]>(kBufferBytes);
  out->data = out->storage.get();
  out->end = out->data;
  out->limit = out->data + kBufferBytes;
}

void Flush(OutputBuffer* out) {
  size_t bytes = static_cast<size_t>(out->end - out->data);
  if (bytes != 0 && fwrite(out->data, 1, bytes, out->file) != bytes) WriteFailed();
  out->end = out->data;
}

// Makes room for `bytes` more bytes (at most kBufferBytes).
inline void Reserve(OutputBuffer* out, size_t bytes) {
  if (static_cast<size_t>(out->limit - out->end) < bytes) Flush(out);
}

void AppendBytes(OutputBuffer* out, const void* bytes, size_t count) {
  if (count > kBufferBytes) {
    Flush(out);
    if (fwrite(bytes, 1, count, out->file) != count) WriteFailed();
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
  if (!CommitResultFile(&out->result)) WriteFailed();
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

void AppendRow(OutputBuffer* out, const vocab_entry& entry, const float* row) {
  AppendText(out, entry.text);
  if (binary) {
    AppendBytes(out, row, static_cast<size_t>(layer1_size) * sizeof(float));
  } else {
    char* end = out->end;
    char* last_start = out->limit - FLOAT_TEXT_MAX_BYTES;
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

void WriteVectors(OutputBuffer* out) {
  char header[64];
  int length = snprintf(header, sizeof(header), "%lld %lld\n", vocab_size + synsets_vocab_size, layer1_size);
  AppendBytes(out, header, static_cast<size_t>(length));
  for (long long r = 0; r < vocab_size; r++) AppendRow(out, vocab[r], syn0 + r * layer1_stride);
  for (long long r = 0; r < synsets_vocab_size; r++)
    AppendRow(out, synsets_vocab[r], syn0conc + r * layer1_stride);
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
template <int kWords>
void AssignTile(const float* packed, long long blocks, int class_count, long long first_word, int* word_class) {
  const long long size = layer1_size;
  const float* rows[kWords];
  float best[kWords];
  int best_class[kWords];
  for (int t = 0; t < kWords; t++) {
    rows[t] = syn0 + (first_word + t) * layer1_stride;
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

void WriteClasses(OutputBuffer* out) {
  const int class_count = static_cast<int>(classes);
  const long long size = layer1_size;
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
      const float* row = syn0 + w * layer1_stride;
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
      AssignTile<kTileWords>(packed, blocks, class_count, w, word_class);
    for (; w < vocab_size; w++) AssignTile<1>(packed, blocks, class_count, w, word_class);
  }

  for (long long w = 0; w < vocab_size; w++) {
    AppendText(out, vocab[w].text);
    Reserve(out, 16);
    out->end = std::to_chars(out->end, out->end + 16, word_class[w]).ptr;
    *out->end++ = '\n';
  }
}

}  // namespace

// Rows holding a NaN or an infinity: the trace of a training run that
// diverged (a learning rate too high for negative sampling).
static long long CountNonFiniteRows(const float* matrix, long long rows) {
  long long bad = 0;
  for (long long r = 0; r < rows; r++) {
    const float* row = matrix + r * layer1_stride;
    bool finite = true;
    for (long long j = 0; j < layer1_size; j++) finite &= std::isfinite(row[j]);
    bad += !finite;
  }
  return bad;
}

void CheckVectorsFinite() {
  // Class files use the word vectors only.
  long long rows = vocab_size + (classes == 0 ? synsets_vocab_size : 0);
  long long bad = CountNonFiniteRows(syn0, vocab_size);
  if (classes == 0) bad += CountNonFiniteRows(syn0conc, synsets_vocab_size);
  if (bad > 0)
    Fail("ERROR: training diverged: %lld of %lld vectors hold values that are not finite numbers; nothing was "
         "written to %s (a smaller -alpha may help)\n",
         bad, rows, output_file);
}

void SaveOutput() {
  OutputBuffer out;
  OpenOutput(&out);
  if (classes == 0) WriteVectors(&out);
  else WriteClasses(&out);
  CloseOutput(&out);
}

}  // namespace lumora
