#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "base/synset_id.h"

namespace lumora {

// Bytes of the buffer that holds one token (or a file name) and its
// terminating zero byte.
constexpr int kTokenBufferSize = 400;

constexpr const char* kAnnotationSeparator = "%&$";
constexpr int kAnnotationSeparatorLength = 3;
// kSynsetIdLength (base/synset_id.h): the bytes of the id after the separator.
constexpr const char* kEosToken = "</s>";
// Bytes a token keeps before its terminating zero byte.
constexpr int kTokenMaxLength = kTokenBufferSize - 2;

// Bytes of a stream's buffer. Fuzz inputs are small: there a small buffer
// puts its refills inside them (and spares a large allocation per input).
#ifdef LUMORA_FUZZ
constexpr size_t kCorpusBufferBytes = size_t{1} << 10;
#else
constexpr size_t kCorpusBufferBytes = size_t{1} << 20;
#endif

struct CompressedInput;  // base/compressed_input.h

// A read-only byte stream over a file with its own buffer and one byte of
// push-back. `eof` becomes true when a read finds no further byte, as the
// standard streams report it. The stream closes itself when it goes away.
// A gzip, bzip2, xz or zstd file reads as its decompressed text; it can be
// sought back to its start only (the decompression starts again). A stream
// may also read a block of memory it does not own (ReadMemory).
struct CorpusStream {
  CorpusStream() = default;
  CorpusStream(const CorpusStream&) = delete;
  CorpusStream& operator=(const CorpusStream&) = delete;
  ~CorpusStream();

  int fd = -1;
  unsigned char* buffer = nullptr;
  size_t capacity = 0;
  size_t pos = 0;             // next byte to hand out
  size_t end = 0;             // bytes of the buffer that are valid
  long long buffer_start = 0; // file offset of buffer[0]
  bool eof = false;
  CompressedInput* compressed = nullptr;  // set: the file is decompressed
  std::string compressed_path;             // opened again to seek to 0
  bool borrowed = false;  // the buffer is memory lent by the caller
};

// Opens `path` for reading; false, with errno set, when it cannot be opened
// (EISDIR for a folder). A regular file that starts like a compressed one is
// read through its decompression.
bool OpenCorpus(CorpusStream* stream, const char* path);

// Fails with "ERROR: training data file not found!" after OpenCorpus failed
// on the corpus, and, when the file is there but cannot be read, with the
// reason on a second line.
[[noreturn]] void FailCorpusNotOpened(const char* path);
void CloseCorpus(CorpusStream* stream);
// Reads `bytes` at `data` (lent, left in place) as the whole stream.
void ReadMemory(CorpusStream* stream, const char* data, size_t bytes);
// Fails for a compressed stream and any offset but 0.
void SeekCorpus(CorpusStream* stream, long long offset);
long long TellCorpus(const CorpusStream* stream);

// Refills the buffer; returns false (and sets eof) at the end of the file.
// Fails when a compressed file turns out corrupt or cut short.
bool RefillCorpus(CorpusStream* stream);

// Next byte, or -1 (setting eof) at the end of the file.
inline int GetCorpusByte(CorpusStream* stream) {
  if (stream->pos == stream->end && !RefillCorpus(stream)) return -1;
  return stream->buffer[stream->pos++];
}

// Gives back the byte just read.
inline void UngetCorpusByte(CorpusStream* stream) { stream->pos--; }

// Reads the next token into `word` (kTokenBufferSize bytes). A token cut
// short by the end of the file is incomplete: callers test `eof` right after
// the call and drop it.
void ReadWord(char* word, CorpusStream* stream);

// Reads a count the way "%lld%c" does: white space skipped, an optional
// sign and decimal digits (saturating), then one more byte consumed. Returns
// false, consuming what a formatted read would, when no digit follows.
bool ReadCount(CorpusStream* stream, long long* count);

// Copies the word part of `token` into `word` (kTokenBufferSize bytes).
// Returns the offset of the first separator, 0 when there is none.
int getWord(const char* token, char* word);

// Copies the 12 id bytes after the first separator in `text` into `id`
// (zero-filled past the end of `text`, no terminator). Returns the offset of
// that separator plus 12, or 0 when `text` holds no separator.
int getSynset(const char* text, char* id);

// Writes the word part, then "_" and the id after the first separator of
// `text`, zero-terminated, into `key`. Same result as getSynset.
int getSense(const char* word, const char* text, char* key);

// Training targets that `token` yields under synset_target_usage.
int countSyn(const char* token, int synset_target_usage);

// Walks the annotations of `token` in order (getSynset or getSense from
// offset 0, each result added to the offset, never starting beyond the end)
// and hands each key to visit(key): the synset id, or, when `word` is given,
// the sense key formed with that word part.
template <typename Visit>
inline void ForEachAnnotationKey(const char* token, const char* word, Visit visit) {
  char key[kTokenBufferSize + kSynsetIdLength + 2];
  key[kSynsetIdLength] = 0;  // an id stays terminated after its 12 bytes
  size_t length = strlen(token);
  for (size_t offset = 0; offset < length;) {
    int step = word ? getSense(word, token + offset, key) : getSynset(token + offset, key);
    if (step == 0) break;
    offset += static_cast<size_t>(step);
    visit(static_cast<const char*>(key));
  }
}

// Offset of the first separator in `token`, or -1.
int FirstSeparatorOffset(const char* token);

// True when the first separator of `token` comes after at least one byte.
inline bool IsAnnotated(const char* token) { return FirstSeparatorOffset(token) > 0; }

}  // namespace lumora
