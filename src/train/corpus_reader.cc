#include "train/corpus_reader.h"

#include <cstring>

namespace lumora {

bool OpenReader(CorpusReader& reader, const char* path, long long slice_start, const Vocabulary& words) {
  reader.words = &words;
  if (!OpenCorpus(&reader.stream, path)) return false;
  reader.ring = MakeAlignedBuffer<PendingToken>(kLookahead);
  reader.slice_start = slice_start;
  RestartSlice(reader);
  return true;
}

void RestartSlice(CorpusReader& reader) {
  SeekCorpus(&reader.stream, reader.slice_start);
  reader.head = reader.size = 0;
  reader.ended = false;
}

static void FillQueue(CorpusReader& r) {
  const int* hash = r.words->hash.data();
  const int bits = r.words->hash.bits();
  while (r.size < kLookahead && !r.ended) {
    PendingToken& t = r.ring[(r.head + r.size++) % kLookahead];
    ReadWord(t.text, &r.stream);
    t.end_of_file = r.stream.eof;
    if (t.end_of_file) {
      r.ended = true;
      break;
    }
    getWord(t.text, t.word);
    t.hash = TextHash(t.word);
    __builtin_prefetch(hash + SlotOf(t.hash, bits));
  }
}

static void PrefetchQueuedLookup(const CorpusReader& r, unsigned lead, bool text) {
  if (lead >= r.size) return;
  const PendingToken& t = r.ring[(r.head + lead) % kLookahead];
  if (t.end_of_file) return;
  int index = r.words->hash[SlotOf(t.hash, r.words->hash.bits())];
  if (index < 0) return;
  if (text) __builtin_prefetch(r.words->entries[index].text);
  else __builtin_prefetch(r.words->entries + index);
}

bool NextToken(CorpusReader& r, char* token) {
  FillQueue(r);
  PrefetchQueuedLookup(r, kEntryLead, false);
  PrefetchQueuedLookup(r, kTextLead, true);
  const PendingToken& t = r.ring[r.head];
  r.head = (r.head + 1) % kLookahead;
  r.size--;
  if (t.end_of_file) return false;
  memcpy(token, t.text, strlen(t.text) + 1);
  r.next_hash = t.hash;
  memcpy(r.key, t.word, strlen(t.word) + 1);
  return true;
}

}  // namespace lumora
