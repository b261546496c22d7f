/*
 * Queues words from a corpus stream in a ring and hands them out one by one. NextToken tops up the
 * ring, prefetches for two tokens further back, then pops the head; end marks travel through the
 * same ring and come out as null. ReadChunk and ReadFrom drop whatever was queued, and one of them
 * must run before reading on after an end.
 */
#include "train/corpus_reader.h"

#include <cstring>

namespace lumora {

bool OpenReader(CorpusReader& reader, const char* path, long long slice_start, const Vocabulary& words) {
  reader.words = &words;
  if (!OpenCorpus(&reader.stream, path)) return false;
  reader.ring = MakeAlignedBuffer<PendingToken>(kRing);
  reader.slice_start = slice_start;
  RestartSlice(reader);
  return true;
}

void OpenChunkReader(CorpusReader& reader, const Vocabulary& words) {
  reader.words = &words;
  reader.ring = MakeAlignedBuffer<PendingToken>(kRing);
}

void ReadChunk(CorpusReader& reader, const char* data, size_t bytes) {
  ReadMemory(&reader.stream, data, bytes);
  reader.head = reader.size = 0;
  reader.ended = false;
  reader.chunk_end = 0;
  reader.chunk_done = false;
}

void ReadFrom(CorpusReader& reader, long long offset) {
  SeekCorpus(&reader.stream, offset);
  reader.head = reader.size = 0;
  reader.ended = false;
  // A caller that wants a chunk limit has to set it after this call, which clears it.
  reader.chunk_end = 0;
  reader.chunk_done = false;
}

void RestartSlice(CorpusReader& reader) { ReadFrom(reader, reader.slice_start); }

static void FillQueue(CorpusReader& r) {
  const int* hash = r.words->hash.data();
  const int bits = r.words->hash.bits();
  while (r.size < kLookahead && !r.ended) {
    PendingToken& t = r.ring[(r.head + r.size++) % kRing];
    ReadWord(t.text, &r.stream);
    t.end_of_file = r.stream.eof;
    t.chunk_end = false;
    if (t.end_of_file) {
      r.ended = true;
      break;
    }
    getWord(t.text, t.word);
    t.hash = TextHash(t.word);
    __builtin_prefetch(hash + SlotOf(t.hash, bits));
    // The line end that reaches the chunk's end ends the chunk; the mark
    // takes the ring entry after it.
    const CorpusStream& in = r.stream;
    // Tested after a word is queued, so the mark can be a ninth entry, beyond kLookahead. With
    // chunk_end 100, a line end at position 96 reads on and the next, at 130, stops.
    if (r.chunk_end > 0 && in.pos > 0 && in.buffer[in.pos - 1] == '\n' && TellCorpus(&in) >= r.chunk_end) {
      PendingToken& mark = r.ring[(r.head + r.size++) % kRing];
      mark.end_of_file = false;
      mark.chunk_end = true;
      r.ended = true;
    }
  }
}

static void PrefetchQueuedLookup(const CorpusReader& r, unsigned lead, bool text) {
  if (lead >= r.size) return;
  const PendingToken& t = r.ring[(r.head + lead) % kRing];
  // End entries get no hash; the slot may still hold an older token's.
  if (t.end_of_file || t.chunk_end) return;
  int index = r.words->hash[SlotOf(t.hash, r.words->hash.bits())];
  if (index < 0) return;
  if (text) __builtin_prefetch(r.words->entries[index].text);
  else __builtin_prefetch(r.words->entries + index);
}

const PendingToken* NextToken(CorpusReader& r) {
  FillQueue(r);
  // Fetching the entry at distance 4 makes it likely to be cached when distance 2 reads its text.
  PrefetchQueuedLookup(r, kEntryLead, false);
  PrefetchQueuedLookup(r, kTextLead, true);
  const PendingToken& t = r.ring[r.head];
  r.head = (r.head + 1) % kRing;
  r.size--;
  if (t.chunk_end) r.chunk_done = true;
  if (t.end_of_file || t.chunk_end) return nullptr;
  return &t;
}

}  // namespace lumora
