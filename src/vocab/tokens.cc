/*
 * Turns corpus bytes into tokens and counts, and takes annotated tokens apart. A stream gets its
 * source from OpenCorpus or ReadMemory. Bytes then pass one at a time through GetCorpusByte, which
 * calls RefillCorpus once pos meets end, into ReadWord or ReadCount. The token functions need no
 * stream: they work on zero-terminated text and find annotations through FindSeparator.
 */
#include "vocab/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/compressed_input.h"
#include "base/error.h"
#include "base/file_checks.h"

namespace lumora {

bool OpenCorpus(CorpusStream* stream, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool opened = fstat(fd, &status) == 0;
  // open succeeds on a folder when only reading is asked for, so folders are turned away here.
  // close may change errno, hence the saved copy.
  if (!opened || S_ISDIR(status.st_mode)) {
    int error = opened ? EISDIR : errno;
    close(fd);
    errno = error;
    return false;
  }
  // Only a regular file is looked into: bytes taken from a pipe would be
  // lost to the reading.
  if (S_ISREG(status.st_mode)) {
    unsigned char head[16];
    // pread leaves the file position at 0, so a plain file is still read from its first byte.
    const ssize_t got = pread(fd, head, sizeof(head), 0);
    if (got > 0 && DetectCompression(head, static_cast<size_t>(got)) != Compression::kNone) {
      close(fd);
      // With fd at -1, the later posix_fadvise and close calls are skipped.
      fd = -1;
      stream->compressed = new CompressedInput;
      stream->compressed_path = path;
      OpenCompressedInput(path, stream->compressed);
    }
  }
  stream->fd = fd;
  stream->capacity = kCorpusBufferBytes;
  stream->buffer = static_cast<unsigned char*>(CheckAllocation(malloc(stream->capacity), stream->capacity));
  stream->pos = stream->end = 0;
  stream->buffer_start = 0;
  stream->eof = false;
  if (fd >= 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

// Call it straight after OpenCorpus fails, while errno still holds the reason.
void FailCorpusNotOpened(const char* path) {
  int error = errno;
  if (error == ENOENT) Fail("training data file not found!");
  Fail("training data file not found!\n%s: %s", path, strerror(error));
}

// Puts the stream back to an empty state, so a second call, such as the destructor's, releases
// nothing twice.
void CloseCorpus(CorpusStream* stream) {
  if (stream->fd >= 0) close(stream->fd);
  delete stream->compressed;
  stream->compressed = nullptr;
  if (!stream->borrowed) free(stream->buffer);
  stream->borrowed = false;
  stream->fd = -1;
  stream->buffer = nullptr;
  stream->capacity = stream->pos = stream->end = 0;
  stream->buffer_start = 0;
  stream->eof = false;
}

CorpusStream::~CorpusStream() { CloseCorpus(this); }

bool RefillCorpus(CorpusStream* stream) {
  // Must come before end is cleared. After a first buffer of 1000 bytes, buffer_start goes from 0
  // to 1000 as pos drops to 0, so TellCorpus still gives 1000.
  stream->buffer_start += static_cast<long long>(stream->end);
  stream->pos = stream->end = 0;
  if (stream->borrowed) {
    stream->eof = true;
    return false;
  }
  if (stream->compressed) {
    const size_t got = ReadCompressedInput(stream->compressed, reinterpret_cast<char*>(stream->buffer),
                                           stream->capacity);
    stream->end = got;
    stream->eof = got == 0;
    return got > 0;
  }
  for (;;) {
    ssize_t got = read(stream->fd, stream->buffer, stream->capacity);
    if (got > 0) {
      stream->end = static_cast<size_t>(got);
      return true;
    }
    // A signal arrived before any byte was read; without the retry the corpus would seem to end
    // here.
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the input like the end of the file does.
    stream->eof = true;
    return false;
  }
}

void ReadMemory(CorpusStream* stream, const char* data, size_t bytes) {
  CloseCorpus(stream);
  stream->buffer = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
  stream->borrowed = true;
  stream->capacity = stream->end = bytes;
}

void SeekCorpus(CorpusStream* stream, long long offset) {
  if (stream->compressed) {
    // No offsets into a compressed text: its start is a new decompression.
    if (offset != 0) Fail("cannot seek to byte %lld of the compressed %s", offset, stream->compressed->name.c_str());
    OpenCompressedInput(stream->compressed_path, stream->compressed);
  } else if (stream->borrowed) {
    stream->pos = static_cast<size_t>(offset);
    stream->eof = false;
    return;
  } else {
    lseek(stream->fd, offset, SEEK_SET);
  }
  // Emptying the buffer makes the next GetCorpusByte refill from the new position.
  stream->buffer_start = offset;
  stream->pos = stream->end = 0;
  stream->eof = false;
}

long long TellCorpus(const CorpusStream* stream) {
  return stream->buffer_start + static_cast<long long>(stream->pos);
}

void ReadWord(char* word, CorpusStream* stream) {
  int n = 0;
  while (!stream->eof) {
    int ch = GetCorpusByte(stream);
    if (ch < 0) break;
    if (ch == '\r') continue;
    if (ch == ' ' || ch == '\t' || ch == '\n') {
      if (n > 0) {
        // The line feed ends this token and is also a token itself: "a\n" gives "a", then "</s>"
        // on the next call.
        if (ch == '\n') UngetCorpusByte(stream);
        break;
      }
      if (ch == '\n') {
        memcpy(word, kEosToken, 5);
        return;
      }
      continue;
    }
    word[n] = static_cast<char>(ch);
    // At 398 n stops, so further bytes overwrite word[398] until the terminator replaces them.
    if (n < kTokenMaxLength) n++;
  }
  word[n] = 0;
}

bool ReadCount(CorpusStream* stream, long long* count) {
  int ch;
  do ch = GetCorpusByte(stream);
  while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r');
  bool negative_value = false;
  if (ch == '+' || ch == '-') {
    negative_value = ch == '-';
    ch = GetCorpusByte(stream);
  }
  if (ch < '0' || ch > '9') {
    // Only the last byte goes back; a sign before it stays consumed. At the end of input there is
    // nothing to give back.
    if (ch >= 0) UngetCorpusByte(stream);
    return false;
  }
  unsigned long long value = 0;
  bool overflow = false;
  // The negative range reaches one further, so the magnitude of LLONG_MIN fits.
  const unsigned long long limit = negative_value ? 1ull + LLONG_MAX : LLONG_MAX;
  while (ch >= '0' && ch <= '9') {
    unsigned long long digit = static_cast<unsigned long long>(ch - '0');
    // Tested before multiplying, so value cannot wrap. With value 922337203685477580 and the
    // positive limit, digit 7 passes, but digit 8 lowers the bound to 922337203685477579 and
    // overflows. Later digits are still consumed.
    if (value > (limit - digit) / 10) overflow = true;
    else value = value * 10 + digit;
    ch = GetCorpusByte(stream);
  }
  // The byte after the number is the "%c": consumed whatever it is.
  if (overflow) value = limit;
  *count = negative_value ? static_cast<long long>(0 - value) : static_cast<long long>(value);
  return true;
}

// First "%&$" in a zero-terminated text, or null. Tokens are short, so a
// plain scan beats a general substring search with its set-up cost.
static inline const char* FindSeparator(const char* text) {
  for (const char* p = text; *p; p++)
    if (p[0] == '%' && p[1] == '&' && p[2] == '$') return p;
  return nullptr;
}

int FirstSeparatorOffset(const char* token) {
  const char* hit = FindSeparator(token);
  return hit ? static_cast<int>(hit - token) : -1;
}

int getWord(const char* token, char* word) {
  int offset = FirstSeparatorOffset(token);
  size_t length = offset < 0 ? strlen(token) : static_cast<size_t>(offset);
  memcpy(word, token, length);
  word[length] = 0;
  // No separator and a leading one both return 0; FirstSeparatorOffset tells them apart as -1 and
  // 0.
  return offset < 0 ? 0 : offset;
}

int getSynset(const char* text, char* id) {
  const char* hit = FindSeparator(text);
  if (!hit) return 0;
  strncpy(id, hit + kAnnotationSeparatorLength, kSynsetIdLength);
  // Counts 12 from the separator's start, not its end: in "bank%&$ABCDEFGHIJKL" the result is 4 +
  // 12 = 16, the offset of "J". A hit gives at least 12, so 0 can only mean none.
  return static_cast<int>(hit - text) + kSynsetIdLength;
}

int getSense(const char* word, const char* text, char* key) {
  size_t length = strlen(word);
  // Copied before the search, so without a separator key holds the word bytes with no terminator.
  memcpy(key, word, length);
  const char* hit = FindSeparator(text);
  if (!hit) return 0;
  key[length] = '_';
  strncpy(key + length + 1, hit + kAnnotationSeparatorLength, kSynsetIdLength);
  // For "bank" the "_" is at 4, the id at 5 to 16 and the zero at 17, so key needs the word length
  // plus 14 bytes.
  key[length + 1 + kSynsetIdLength] = 0;
  return static_cast<int>(hit - text) + kSynsetIdLength;
}

int countSyn(const char* token, int synset_target_usage) {
  int k = 0;
  for (const char* hit = FindSeparator(token); hit; hit = FindSeparator(hit + 1)) k++;
  // Two annotations give 1, 3 and 2 for settings 0, 1 and 2, and 2 for other values. With none,
  // setting 2 gives 0 and the rest give 1.
  switch (synset_target_usage) {
    case 0: return 1;
    case 1: return k + 1;
    case 2: return k;
    default: return k >= 1 ? k : 1;
  }
}

}  // namespace lumora
