#pragma once

// A worker's reading of the corpus: a stream over its slice and tokens read a
// few ahead of their use, so that the lookups of their word parts (a hash
// slot, an entry and its text, each a likely cache miss) can be started
// early. Every lookup itself still happens in corpus order, by the caller.

#include <cstdint>

#include "base/aligned_buffer.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

namespace lumora {

constexpr unsigned kLookahead = 8;
// Ring entries: the lookahead and a mark for the end of a chunk.
constexpr unsigned kRing = 16;
static_assert(kLookahead < kRing && (kRing & (kRing - 1)) == 0);
constexpr unsigned kEntryLead = 4;  // hash slot read, entry prefetched
constexpr unsigned kTextLead = 2;   // entry read, text prefetched

struct PendingToken {
  char text[kTokenBufferSize];
  char word[kTokenBufferSize];
  uint64_t hash;     // TextHash of `word`
  bool end_of_file;  // the read reached the end of the file: not a token
  bool chunk_end;    // the chunk being read ends here: not a token
};

struct CorpusReader {
  const Vocabulary* words = nullptr;  // looked into for the prefetches only
  CorpusStream stream;
  long long slice_start = 0;
  // When above 0: the chunk read ends with the line end after which the next
  // line starts at or beyond this byte.
  long long chunk_end = 0;
  bool chunk_done = false;  // the chunk's end has been handed out
  AlignedBuffer<PendingToken> ring;  // kRing entries
  unsigned head = 0;
  unsigned size = 0;
  bool ended = false;  // the end of the file or of the chunk is in the ring
};

// Opens `path` for a slice that starts at byte `slice_start`; false when the
// file cannot be opened.
bool OpenReader(CorpusReader& reader, const char* path, long long slice_start, const Vocabulary& words);

// Readies a reader that reads chunks held in memory only (ReadChunk).
void OpenChunkReader(CorpusReader& reader, const Vocabulary& words);

// Reads `bytes` at `data` (left where they are) as a whole file, nothing read
// ahead.
void ReadChunk(CorpusReader& reader, const char* data, size_t bytes);

// Back to the start of the slice, nothing read ahead.
void RestartSlice(CorpusReader& reader);

// Reads from byte `offset` on, nothing read ahead, no chunk end.
void ReadFrom(CorpusReader& reader, long long offset);

// The next token with its word part and that part's TextHash, valid until
// the next call; null at the end of the file or of the chunk (then
// reader.chunk_done is set).
const PendingToken* NextToken(CorpusReader& reader);

}  // namespace lumora
