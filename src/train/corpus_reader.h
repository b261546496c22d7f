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
constexpr unsigned kEntryLead = 4;  // hash slot read, entry prefetched
constexpr unsigned kTextLead = 2;   // entry read, text prefetched

struct PendingToken {
  char text[TOKEN_BUFFER_SIZE];
  char word[TOKEN_BUFFER_SIZE];
  uint64_t hash;     // TextHash of `word`
  bool end_of_file;  // the read reached the end of the file: not a token
};

struct CorpusReader {
  const Vocabulary* words = nullptr;  // looked into for the prefetches only
  CorpusStream stream;
  long long slice_start = 0;
  AlignedBuffer<PendingToken> ring;  // kLookahead entries
  unsigned head = 0;
  unsigned size = 0;
  bool ended = false;  // the end of the file is in the ring
  char key[TOKEN_BUFFER_SIZE];  // word part of the token just read
  uint64_t next_hash = 0;       // its TextHash
};

// Opens `path` for a slice that starts at byte `slice_start`; false when the
// file cannot be opened.
bool OpenReader(CorpusReader& reader, const char* path, long long slice_start, const Vocabulary& words);

// Back to the start of the slice, nothing read ahead.
void RestartSlice(CorpusReader& reader);

// Reads the next token into `token` (TOKEN_BUFFER_SIZE bytes), its word part
// into reader.key and that part's TextHash into reader.next_hash; false at
// the end of the file.
bool NextToken(CorpusReader& reader, char* token);

}  // namespace lumora
