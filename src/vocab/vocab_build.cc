#include "vocab/vocab_build.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "vocab/tokens.h"
#include "vocab/vocab_table.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The block scanners are compiled for their instruction sets whatever the
// build's target, and one is chosen at run time from what the processor has.
#define LUMORA_BLOCK_SCAN 1
#define LUMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,bmi")))
#define LUMORA_AVX2 __attribute__((target("avx2,bmi")))
#endif

namespace lumora {

// The building pass is one sequential read with a hash lookup per word part
// and per annotation. On a real corpus its cost is memory latency: the hash
// slot of a rare word, then its entry, then the entry's text are each a cache
// miss. So the pass works in three ways beyond the plain loop:
//
// - It scans tokens straight out of the stream's buffer, 64 bytes at a time
//   where the machine allows, and hashes each token as it is found.
// - It keeps a record per entry beside each vocabulary: the first 16 bytes of
//   the text, the running count and the text pointer, 32 bytes in a mapping
//   of its own. A text shorter than 16 bytes is compared by its record alone,
//   and the counting touches neither the entry array nor the texts. The
//   counts go back into the entries before every pruning and before the
//   sort, the only readers of counts during the pass, and the records are
//   rebuilt after a pruning.
// - Tokens wait in a small ring: a token's hash slot is prefetched when it is
//   scanned, a few tokens later the record that the slot named is prefetched,
//   and only then is the token counted. Counting is strictly in corpus order
//   and makes the full lookup itself, so whatever the early peeks saw (a
//   table since pruned, an index since reused) only ever served as a
//   prefetch hint, and the output is that of the one-token-at-a-time loop.
//
// Tokens follow ReadWord's rules: blanks, tabs and line feeds separate, a
// carriage return vanishes, every line feed adds "</s>", a token keeps its
// first 398 bytes, and as tokens are zero-terminated strings a zero byte ends
// what the rest of the program sees of one.

namespace {

constexpr int kMaxAnnotations = 34;  // a 398-byte token holds at most 33
constexpr int kKeyBytes = kTokenBufferSize + kSynsetIdLength + 2;

// The ring works in batches of kBatch tokens: the hash slots of a batch
// are prefetched together, so that their address translations, which a
// prefetch waits for, overlap. Each later step runs a fixed number of tokens
// behind the scanner.
constexpr unsigned kRing = 64;
constexpr unsigned kBatch = 8;
constexpr unsigned kRecordLag = 16;  // hash slot read, record prefetched
constexpr unsigned kTextLag = 24;    // long texts: record read, text prefetched
constexpr unsigned kCountLag = 32;   // counted
static_assert(kRecordLag % kBatch == 0 && kTextLag % kBatch == 0 && kCountLag % kBatch == 0);
static_assert(kBatch <= kRecordLag && kRecordLag < kTextLag && kTextLag < kCountLag);
static_assert(kCountLag + kBatch <= kRing && (kRing & (kRing - 1)) == 0);
// Annotations per token whose records the ring prefetches.
constexpr int kPrefetchedAnnotations = 4;

inline void Prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

inline uint64_t HashStep(uint64_t h, unsigned char byte) {
  return h * 257 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(byte)));
}

inline uint64_t HashBytes(uint64_t h, const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) h = HashStep(h, static_cast<unsigned char>(text[i]));
  return h;
}

// The first 16 bytes of a text without zero bytes, zero-padded. Texts of up
// to 15 bytes are equal exactly when their keys are; a longer text has a
// non-zero 16th byte, so it never matches a short one by its key.
struct Key {
  uint64_t head[2];
};

inline Key KeyOf(const char* text, size_t length) {
  Key key{{0, 0}};
  memcpy(key.head, text, length < 16 ? length : 16);
  return key;
}

inline bool IsLong(const Key& key) {
  unsigned char last;
  memcpy(&last, reinterpret_cast<const unsigned char*>(key.head) + 15, 1);
  return last != 0;
}

inline bool SameKey(const Key& a, const Key& b) {
  return ((a.head[0] ^ b.head[0]) | (a.head[1] ^ b.head[1])) == 0;
}

struct Record {
  Key key;
  long long count;
  const char* text;  // the entry's own text
};
static_assert(sizeof(Record) == 32);

// Room for every entry a vocabulary can hold during the pass: it is pruned
// as soon as it exceeds the trigger.
constexpr size_t kRecordCapacity = static_cast<size_t>(kVocabPruneTrigger) + 2;

// Records live in one mapping reserved for the pass; only the pages in use
// take memory.
struct RecordMapping {
  RecordMapping() {
    void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) CheckAllocation(nullptr, kBytes);
    // Looked up at random, like the hash table: 2 MiB pages spare the
    // address translations. (Not for fuzzing: its tiny inputs would each
    // pay for zeroing whole 2 MiB pages.)
#ifndef LUMORA_FUZZ
    madvise(p, kBytes, MADV_HUGEPAGE);
#endif
    records = static_cast<Record*>(p);
  }
  RecordMapping(const RecordMapping&) = delete;
  RecordMapping& operator=(const RecordMapping&) = delete;
  ~RecordMapping() { munmap(records, kBytes); }

  static constexpr size_t kBytes = kRecordCapacity * sizeof(Record);
  Record* records;
};

void FlushCounts(const Record* records, vocab_entry* entries, long long size) {
  for (long long i = 0; i < size; i++) entries[i].count = records[i].count;
}

void RebuildRecords(Record* records, const vocab_entry* entries, long long size) {
  for (long long i = 0; i < size; i++) {
    const char* text = entries[i].text;
    records[i] = {KeyOf(text, strlen(text)), entries[i].count, text};
  }
}

// After the first 16 bytes matched: the rest of a long text.
inline bool SameTail(const char* entry, const char* text, size_t length) {
  size_t i = 16;
  while (i < length && entry[i] == text[i]) i++;
  return i == length && entry[length] == 0;
}

// The lookup of SearchTable for a text that is not zero-terminated and
// holds no zero byte, comparing by records.
inline int Find(const Vocabulary& table, const Record* records, const Key& key, const char* text, size_t length,
                uint64_t text_hash) {
  const bool is_long = IsLong(key);
  const int* hash = table.hash.data();
  const int bits = table.hash.bits();
  for (uint64_t slot = SlotOf(text_hash, bits);; slot = NextSlot(slot, bits)) {
    int index = hash[slot];
    if (index == -1) return -1;
    const Record& r = records[index];
    if (SameKey(r.key, key) && (!is_long || SameTail(r.text, text, length))) return index;
  }
}

// Inserts a text that Find did not find, with a count of 1.
int Insert(Vocabulary& table, Record* records, const Key& key, const char* text, size_t length,
           uint64_t text_hash) {
  char copy[kKeyBytes];
  memcpy(copy, text, length);
  copy[length] = 0;
  int index = AddToTable(table, copy, text_hash);
  if (static_cast<size_t>(index) >= kRecordCapacity) Fail("vocabulary outgrew its pruning limit");
  records[index] = {key, 1, table.entries[index].text};
  return index;
}

// One annotation of a token: where its id starts in the token, how many id
// bytes the token has for it (12, fewer when the token ends sooner), and its
// key (synset id or sense key) with the key's hash.
struct Annotation {
  uint16_t id_offset;
  uint16_t id_length;
  uint64_t hash;
  Key key;
};

// A token between scanning and counting. `text` holds no zero byte.
struct Pending {
  const char* text;
  Key key;               // of the word part
  uint32_t length;       // bytes of the token as the program sees it
  uint32_t word_length;  // bytes of its word part
  uint64_t hash;         // of the word part
  int hint;              // record the slot named when peeked; only a hint
  uint16_t annotations;  // annotations to count (0 unless annotated)
  bool annotated;
};

struct Pass {
  BlockScan scan = BlockScan::kBest;
  Vocabulary* words = nullptr;
  Vocabulary* keys = nullptr;  // synset ids or sense keys
  bool sense_keys = false;
  int debug_mode = 0;
  long long tokens = 0;  // counted so far
  bool line_open = false;  // a count line is the last thing on standard output
  CorpusStream in;
  RecordMapping word_mapping;
  RecordMapping key_mapping;
  Record* word_records = word_mapping.records;
  Record* key_records = key_mapping.records;
  Pending ring[kRing];
  unsigned long long scanned = 0;  // tokens put into the ring
  unsigned long long counted = 0;  // tokens taken out of it
  // Storage for tokens that could not be used in place, and for their
  // annotations; touched only by the tokens that need them.
  char own[kRing][kTokenBufferSize];
  Annotation annotations[kRing][kMaxAnnotations];
  char key[kKeyBytes];
};

const uint64_t kEosHash = HashBytes(0, "</s>", 4);

// The first separator in `text`, or null; tokens are short, and '%' rare
// outside separators.
inline const char* FindSeparator(const char* text, size_t length) {
  const char* end = text + length;
  for (const char* p = text; end - p >= kAnnotationSeparatorLength; p++) {
    p = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p) - 2));
    if (!p) return nullptr;
    if (p[1] == '&' && p[2] == '$') return p;
  }
  return nullptr;
}

// The annotations that the building pass counts for a token whose word part
// is not empty: getSynset's walk over the token, searching for the separator
// from offset 0 and then from 12 bytes after each separator found.
int CollectAnnotations(const char* text, size_t length, size_t word_length, uint64_t word_hash, bool sense_keys,
                       Annotation* out) {
  int count = 0;
  char key[kKeyBytes];
  // A sense key is the word part, '_' and the id: its hash carries on from
  // the word part's.
  uint64_t key_start = sense_keys ? HashStep(word_hash, '_') : 0;
  if (sense_keys) {
    memcpy(key, text, word_length);
    key[word_length] = '_';
  }
  size_t offset = 0;
  while (offset < length) {
    const char* hit = FindSeparator(text + offset, length - offset);
    if (!hit) break;
    size_t at = static_cast<size_t>(hit - text);
    size_t id_offset = at + kAnnotationSeparatorLength;
    size_t id_length = length - id_offset < kSynsetIdLength ? length - id_offset : kSynsetIdLength;
    Annotation& a = out[count++];
    a.id_offset = static_cast<uint16_t>(id_offset);
    a.id_length = static_cast<uint16_t>(id_length);
    a.hash = HashBytes(key_start, text + id_offset, id_length);
    if (sense_keys) {
      memcpy(key + word_length + 1, text + id_offset, id_length);
      a.key = KeyOf(key, word_length + 1 + id_length);
    } else {
      a.key = KeyOf(text + id_offset, id_length);
    }
    offset = at + kSynsetIdLength;
  }
  return count;
}

// Fills in a token that may hold separators: `text` holds no zero byte and
// stays where it is until the token is counted.
void SetUpToken(Pass& pass, Pending& t, unsigned ring_slot, const char* text, size_t length) {
  const char* sep = FindSeparator(text, length);
  size_t word_length = sep ? static_cast<size_t>(sep - text) : length;
  uint64_t h = HashBytes(0, text, word_length);
  t.text = text;
  t.key = KeyOf(text, word_length);
  t.length = static_cast<uint32_t>(length);
  t.word_length = static_cast<uint32_t>(word_length);
  t.hash = h;
  t.annotated = word_length > 0 && sep != nullptr;
  t.annotations = 0;
  if (t.annotated) {
    Annotation* keys = pass.annotations[ring_slot];
    t.annotations =
        static_cast<uint16_t>(CollectAnnotations(text, length, word_length, h, pass.sense_keys, keys));
    for (int i = 0; i < t.annotations && i < kPrefetchedAnnotations; i++)
      Prefetch(&pass.keys->hash[SlotOf(keys[i].hash, pass.keys->hash.bits())]);
  }
}

// Finishes a token held in its ring slot's own buffer (n bytes as stored).
void SetUpOwnToken(Pass& pass, Pending& t, unsigned ring_slot, size_t n) {
  const char* text = pass.own[ring_slot];
  SetUpToken(pass, t, ring_slot, text, strnlen(text, n));
}

void CountKey(Pass& pass, const Key& key, const char* text, size_t length, uint64_t text_hash) {
  Vocabulary& keys = *pass.keys;
  int index = Find(keys, pass.key_records, key, text, length, text_hash);
  if (index == -1) index = Insert(keys, pass.key_records, key, text, length, text_hash);
  else pass.key_records[index].count++;
  if (keys.size > kVocabPruneTrigger) {
    FlushCounts(pass.key_records, keys.entries, keys.size);
    ReduceVocab(keys);
    RebuildRecords(pass.key_records, keys.entries, keys.size);
  }
}

// Counts one token: the steps of the building pass, in corpus order.
void Count(Pass& pass, const Pending& t, unsigned ring_slot) {
  pass.tokens++;
  if (pass.debug_mode > 1 && pass.tokens % 100000 == 0) {
    printf("%lldK%c", pass.tokens / 1000, 13);
    pass.line_open = true;
    fflush(stdout);
  }
  Vocabulary& words = *pass.words;
  int index = Find(words, pass.word_records, t.key, t.text, t.word_length, t.hash);
  if (index == -1) index = Insert(words, pass.word_records, t.key, t.text, t.word_length, t.hash);
  else pass.word_records[index].count++;
  if (t.annotated) words.entries[index].annotated_count++;
  if (words.size > kVocabPruneTrigger) {
    FlushCounts(pass.word_records, words.entries, words.size);
    ReduceVocab(words);
    RebuildRecords(pass.word_records, words.entries, words.size);
  }
  if (!t.annotated) return;
  const Annotation* keys = pass.annotations[ring_slot];
  for (int i = 0; i < t.annotations; i++) {
    const char* id = t.text + keys[i].id_offset;
    if (!pass.sense_keys) {
      CountKey(pass, keys[i].key, id, keys[i].id_length, keys[i].hash);
      continue;
    }
    char* key = pass.key;
    memcpy(key, t.text, t.word_length);
    key[t.word_length] = '_';
    memcpy(key + t.word_length + 1, id, keys[i].id_length);
    CountKey(pass, keys[i].key, key, t.word_length + 1 + keys[i].id_length, keys[i].hash);
  }
}

// Reads a hash slot for a prefetch: an index only when it names a record in
// use now.
inline int Peek(const int* hash, int bits, uint64_t text_hash, long long size) {
  int index = hash[SlotOf(text_hash, bits)];
  return index >= 0 && index < size ? index : -1;
}

// The ring's steps once a batch is complete: prefetch its hash slots, peek
// at the slots of an earlier batch and prefetch the records they name (and,
// for long texts, a batch later the text), then count the tokens that have
// waited long enough.
void Advance(Pass& pass) {
  const unsigned long long n = pass.scanned;
  const int* word_hash = pass.words->hash.data();
  const int word_bits = pass.words->hash.bits();
  const int* key_hash = pass.keys->hash.data();
  const int key_bits = pass.keys->hash.bits();
  for (unsigned long long i = n - kBatch; i < n; i++)
    Prefetch(&word_hash[SlotOf(pass.ring[i & (kRing - 1)].hash, word_bits)]);
  if (n >= kRecordLag + kBatch) {
    for (unsigned long long i = n - kRecordLag - kBatch; i < n - kRecordLag; i++) {
      if (i < pass.counted) continue;
      Pending& t = pass.ring[i & (kRing - 1)];
      t.hint = Peek(word_hash, word_bits, t.hash, pass.words->size);
      if (t.hint >= 0) Prefetch(&pass.word_records[t.hint]);
      if (!t.annotated) continue;
      Annotation* keys = pass.annotations[i & (kRing - 1)];
      for (int k = 0; k < t.annotations && k < kPrefetchedAnnotations; k++) {
        int hint = Peek(key_hash, key_bits, keys[k].hash, pass.keys->size);
        if (hint >= 0) Prefetch(&pass.key_records[hint]);
      }
    }
  }
  if (n >= kTextLag + kBatch) {
    for (unsigned long long i = n - kTextLag - kBatch; i < n - kTextLag; i++) {
      if (i < pass.counted) continue;
      const Pending& t = pass.ring[i & (kRing - 1)];
      if (t.hint >= 0 && t.hint < pass.words->size && IsLong(t.key)) Prefetch(pass.word_records[t.hint].text);
    }
  }
  while (n - pass.counted > kCountLag) {
    unsigned slot = pass.counted & (kRing - 1);
    Count(pass, pass.ring[slot], slot);
    pass.counted++;
  }
}

// Counts everything still in the ring, before the buffer that it points
// into is refilled, and at the end.
void Drain(Pass& pass) {
  while (pass.counted < pass.scanned) {
    unsigned slot = pass.counted & (kRing - 1);
    Count(pass, pass.ring[slot], slot);
    pass.counted++;
  }
}

inline Pending& Next(Pass& pass, unsigned* ring_slot) {
  *ring_slot = pass.scanned & (kRing - 1);
  return pass.ring[*ring_slot];
}

inline void Push(Pass& pass, Pending& t) {
  t.hint = -1;
  if (++pass.scanned % kBatch == 0) Advance(pass);
}

// A plain token (no annotation, no zero byte) that is counted where it lies.
inline void PushPlain(Pass& pass, const unsigned char* text, size_t length, uint64_t hash, const Key& key) {
  unsigned ring_slot;
  Pending& t = Next(pass, &ring_slot);
  t.text = reinterpret_cast<const char*>(text);
  t.key = key;
  t.length = t.word_length = static_cast<uint32_t>(length);
  t.hash = hash;
  t.annotated = false;
  t.annotations = 0;
  Push(pass, t);
}

const Key kEosKey = KeyOf(kEosToken, 4);

inline void PushEos(Pass& pass) {
  PushPlain(pass, reinterpret_cast<const unsigned char*>(kEosToken), 4, kEosHash, kEosKey);
}

// Refills the stream's buffer once the ring no longer points into it.
// False at the end of the file.
bool Refill(Pass& pass) {
  Drain(pass);
  pass.in.pos = pass.in.end;
  return RefillCorpus(&pass.in);
}

// Byte classes of the scalar scanner: 0 continues a plain token.
enum : unsigned char { kPlain = 0, kBlank = 1, kLineFeed = 2, kPercent = 3, kOdd = 4 };
struct ByteClasses {
  unsigned char of[256];
  constexpr ByteClasses() : of() {
    of[static_cast<unsigned char>(' ')] = kBlank;
    of[static_cast<unsigned char>('\t')] = kBlank;
    of[static_cast<unsigned char>('\n')] = kLineFeed;
    // A '%' may open an annotation: such a token is taken apart before it
    // is counted.
    of[static_cast<unsigned char>('%')] = kPercent;
    // A carriage return or zero byte changes what the token holds: such a
    // token is copied byte by byte.
    of[static_cast<unsigned char>('\r')] = kOdd;
    of[0] = kOdd;
  }
};
constexpr ByteClasses kClass;

#ifdef LUMORA_BLOCK_SCAN

// kWeights[n] holds 257^(n-1-i) for i < n and 0 beyond: the hash of up to 16
// bytes is the sum of their signed values times these.
struct Weights {
  alignas(64) uint64_t of[17][16];
  constexpr Weights() : of() {
    for (int n = 0; n <= 16; n++) {
      uint64_t power = 1;
      for (int i = n - 1; i >= 0; i--) {
        of[n][i] = power;
        power *= 257;
      }
    }
  }
};
constexpr Weights kWeights;
constexpr uint64_t kPow16 = [] {
  uint64_t p = 1;
  for (int i = 0; i < 16; i++) p *= 257;
  return p;
}();

// The byte classes of one block, a bit per byte.
struct BlockClasses {
  uint64_t blank, line_feed, cr, odd, percent;
};

// 64-byte blocks (AVX-512BW); a token's hash takes 16 bytes at a time.
struct Wide64 {
  static constexpr unsigned kBytes = 64;

  LUMORA_AVX512 static uint64_t Equal(__m512i block, char c) {
    return _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(c));
  }
  LUMORA_AVX512 static BlockClasses Classify(const unsigned char* p) {
    __m512i block = _mm512_loadu_si512(p);
    const uint64_t cr = Equal(block, '\r');
    return {Equal(block, ' ') | Equal(block, '\t'), Equal(block, '\n'), cr, cr | Equal(block, 0), Equal(block, '%')};
  }
  // Hash step over n <= 16 bytes held in a vector (bytes past n ignored).
  LUMORA_AVX512 static uint64_t HashVector(__m128i bytes, unsigned n) {
    __m512i lo = _mm512_cvtepi8_epi64(bytes);
    __m512i hi = _mm512_cvtepi8_epi64(_mm_srli_si128(bytes, 8));
    __m512i sum = _mm512_add_epi64(_mm512_mullo_epi64(lo, _mm512_load_si512(&kWeights.of[n][0])),
                                   _mm512_mullo_epi64(hi, _mm512_load_si512(&kWeights.of[n][8])));
    return static_cast<uint64_t>(_mm512_reduce_add_epi64(sum));
  }
  // The key and hash of a plain token of `length` bytes.
  LUMORA_AVX512 static uint64_t KeyAndHash(const unsigned char* text, unsigned length, Key* key) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    if (length <= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(key->head),
                       _mm_maskz_mov_epi8(static_cast<__mmask16>((1u << length) - 1), first));
      return HashVector(first, length);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key->head), first);
    uint64_t h = 0;
    unsigned done = 0;
    for (; length - done > 16; done += 16)
      h = h * kPow16 + HashVector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done)), 16);
    unsigned rest = length - done;
    uint64_t scale = kWeights.of[rest][0] * 257;  // 257^rest
    return h * scale + HashVector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done)), rest);
  }
};

// 32-byte blocks (AVX2). AVX2 has no 64-bit multiply: a token's hash takes
// the signed bytes times their weights as independent scalar products,
// 16 bytes at a time, rather than one multiply after another.
struct Wide32 {
  static constexpr unsigned kBytes = 32;

  LUMORA_AVX2 static uint64_t Equal(__m256i block, char c) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(c))));
  }
  LUMORA_AVX2 static BlockClasses Classify(const unsigned char* p) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const uint64_t cr = Equal(block, '\r');
    return {Equal(block, ' ') | Equal(block, '\t'), Equal(block, '\n'), cr, cr | Equal(block, 0), Equal(block, '%')};
  }
  LUMORA_AVX2 static uint64_t KeyAndHash(const unsigned char* text, unsigned length, Key* key) {
    // 16 bytes of ones then 16 of zeros: from byte 16 - length on, the mask
    // of the first `length` bytes.
    alignas(16) static constexpr unsigned char kFirst[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    if (length < 16)
      first = _mm_and_si128(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirst + 16 - length)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key->head), first);
    if (length <= 16) return Sum16(reinterpret_cast<const unsigned char*>(key->head), length);
    uint64_t h = 0;
    unsigned done = 0;
    for (; length - done > 16; done += 16) h = h * kPow16 + Sum16(text + done, 16);
    unsigned rest = length - done;
    return h * (kWeights.of[rest][0] * 257) + Sum16(text + done, rest);  // 257^rest
  }
  // The hash step over the first n <= 16 of 16 readable bytes.
  static uint64_t Sum16(const unsigned char* bytes, unsigned n) {
    const uint64_t* weight = kWeights.of[n];
    uint64_t sum = 0;
    for (unsigned i = 0; i < 16; i++)
      sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(bytes[i]))) * weight[i];
    return sum;
  }
};

// Bytes past a block start that a block scanner may read: a block and a
// 16-byte load for a token's last bytes.
template <class W>
constexpr size_t kBlockReach = W::kBytes + 16;

inline uint64_t Above(unsigned bit) { return bit >= 64 ? 0 : ~0ull << bit; }

// Counts the tokens of whole blocks while at least kBlockReach bytes remain.
// Returns where the byte-wise scanner takes over: when the buffer runs
// short, or at the start of a token that is a block long or longer or holds
// a carriage return or zero byte.
template <class W>
__attribute__((always_inline)) inline const unsigned char* ScanBlocksOf(Pass& pass, const unsigned char* p,
                                                                       const unsigned char* end) {
  constexpr uint64_t kAll = W::kBytes == 64 ? ~0ull : (1ull << W::kBytes) - 1;
  while (static_cast<size_t>(end - p) >= kBlockReach<W>) {
    const BlockClasses c = W::Classify(p);
    const uint64_t skip = c.blank | c.cr;  // passed over between tokens
    const uint64_t ends = c.blank | c.line_feed;
    unsigned pos = 0;
    for (;;) {
      uint64_t starts = ~skip & Above(pos) & kAll;
      if (starts == 0) {
        p += W::kBytes;
        break;
      }
      pos = static_cast<unsigned>(__builtin_ctzll(starts));
      if (c.line_feed >> pos & 1) {
        PushEos(pass);
        pos++;
        continue;
      }
      uint64_t after = ends & Above(pos);
      if (after == 0) {
        // The token runs on past this block: take it from its start.
        if (pos == 0) return p;
        p += pos;
        break;
      }
      unsigned stop = static_cast<unsigned>(__builtin_ctzll(after));
      const uint64_t inside = Above(pos) & ~Above(stop);
      if (c.odd & inside) return p + pos;
      const unsigned char* text = p + pos;
      unsigned length = stop - pos;
      pos = stop;
      if (c.percent & inside) {
        unsigned ring_slot;
        Pending& t = Next(pass, &ring_slot);
        SetUpToken(pass, t, ring_slot, reinterpret_cast<const char*>(text), length);
        Push(pass, t);
        continue;
      }
      Key key;
      uint64_t h = W::KeyAndHash(text, length, &key);
      PushPlain(pass, text, length, h, key);
    }
  }
  return p;
}

LUMORA_AVX512 const unsigned char* ScanBlocks64(Pass& pass, const unsigned char* p, const unsigned char* end) {
  return ScanBlocksOf<Wide64>(pass, p, end);
}
LUMORA_AVX2 const unsigned char* ScanBlocks32(Pass& pass, const unsigned char* p, const unsigned char* end) {
  return ScanBlocksOf<Wide32>(pass, p, end);
}

#endif  // LUMORA_BLOCK_SCAN

using BlockScanner = const unsigned char* (*)(Pass& pass, const unsigned char* p, const unsigned char* end);

// The widest block scanner this processor runs, or null for the byte-wise
// scanner alone.
BlockScanner PickBlockScanner(BlockScan choice) {
#ifdef LUMORA_BLOCK_SCAN
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("bmi");
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  if (choice == BlockScan::kBest && avx512) return ScanBlocks64;
  if ((choice == BlockScan::kBest || choice == BlockScan::k32) && avx2) return ScanBlocks32;
#endif
  return nullptr;
}

void ScanCorpus(Pass& pass) {
  CorpusStream& in = pass.in;
  const unsigned char* p = in.buffer + in.pos;
  const unsigned char* end = in.buffer + in.end;
  const BlockScanner scan_blocks = PickBlockScanner(pass.scan);
  for (;;) {
    if (scan_blocks) p = scan_blocks(pass, p, end);
    // Between tokens: blanks and tabs are skipped, and so is a carriage
    // return, which would add nothing to a token not yet begun.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) p++;
    if (p == end) {
      if (!Refill(pass)) return;
      p = in.buffer + in.pos;
      end = in.buffer + in.end;
      continue;
    }
    if (*p == '\n') {
      PushEos(pass);
      p++;
      continue;
    }
    const unsigned char* start = p;
    uint64_t h = 0;
    unsigned char cls = kPlain;
    while (p < end && (cls = kClass.of[*p]) == kPlain) h = HashStep(h, *p++);
    const bool percent = p < end && cls == kPercent;
    if (percent)
      while (p < end && ((cls = kClass.of[*p]) == kPlain || cls == kPercent)) p++;
    size_t n = static_cast<size_t>(p - start);
    if (p < end && cls != kOdd && n <= kTokenMaxLength) {
      // A token ended by a blank, tab or line feed, counted where it lies in
      // the buffer. A line feed stays for the next round, which turns it
      // into "</s>".
      if (percent) {
        unsigned ring_slot;
        Pending& t = Next(pass, &ring_slot);
        SetUpToken(pass, t, ring_slot, reinterpret_cast<const char*>(start), n);
        Push(pass, t);
      } else {
        PushPlain(pass, start, n, h, KeyOf(reinterpret_cast<const char*>(start), n));
      }
      if (cls == kBlank) p++;
      continue;
    }
    // Any other token is copied byte by byte with ReadWord's rules into the
    // ring slot's own buffer, across buffer refills if need be.
    unsigned ring_slot;
    Pending& t = Next(pass, &ring_slot);
    char* own = pass.own[ring_slot];
    if (n > kTokenMaxLength) n = kTokenMaxLength;
    memcpy(own, start, n);
    for (;;) {
      if (p == end) {
        if (!Refill(pass)) return;  // cut short by the end of the file: not used
        p = in.buffer + in.pos;
        end = in.buffer + in.end;
        continue;
      }
      unsigned char byte = *p++;
      if (byte == '\r') continue;
      if (byte == ' ' || byte == '\t') break;
      if (byte == '\n') {
        p--;
        break;
      }
      own[n] = static_cast<char>(byte);
      if (n < kTokenMaxLength) n++;
    }
    SetUpOwnToken(pass, t, ring_slot, n);
    Push(pass, t);
  }
}

void LearnVocab(const std::string& train_file, const VocabSettings& settings, Vocabulary& words, Vocabulary& keys,
                bool sense_keys, BlockScan scan) {
  if (settings.announces) {
    printf(sense_keys ? "Making a vocabulary of senses....\n" : "Making a vocabulary of synsets....\n");
    fflush(stdout);  // the pass may take long: a log shows where the run is
  }
  // About 80 KB of ring and token buffers: not for the stack.
  auto owned = std::make_unique<Pass>();
  Pass& pass = *owned;
  pass.words = &words;
  pass.keys = &keys;
  pass.sense_keys = sense_keys;
  pass.scan = scan;
  pass.debug_mode = settings.debug_mode;
  if (!OpenCorpus(&pass.in, train_file.c_str())) FailCorpusNotOpened(train_file.c_str());
  AddWordToVocab(words, kEosToken);
  RebuildRecords(pass.word_records, words.entries, words.size);

  try {
    ScanCorpus(pass);
    // The last refill found the end of the file after counting all that the
    // ring held; a token cut short by the end of the file never entered it.
    Drain(pass);
    FlushCounts(pass.word_records, words.entries, words.size);
    FlushCounts(pass.key_records, keys.entries, keys.size);
    SortVocab(words, settings.min_count);
    SortSynVocab(keys, settings.min_count);
  } catch (const Error& error) {
    // A failure after a count line starts on a line of its own.
    if (pass.line_open) throw error.AfterOpenLine();
    throw;
  }
  if (settings.debug_mode > 0) {
    printf("Vocab size: %lld\n", words.size);
    printf(sense_keys ? "Senses vocab size: %lld\n" : "Synsets vocab size: %lld\n", keys.size);
    printf("Words in train file: %lld\n", words.total);
    printf(sense_keys ? "Senses in train file: %lld\n" : "Synsets in train file: %lld\n", keys.total);
  }
}

}  // namespace

void LearnSynsetsVocabFromTrainFile(const std::string& train_file, const VocabSettings& settings, Vocabulary& words,
                                    Vocabulary& synsets, BlockScan scan) {
  LearnVocab(train_file, settings, words, synsets, false, scan);
}
void LearnSensesVocabFromTrainFile(const std::string& train_file, const VocabSettings& settings, Vocabulary& words,
                                   Vocabulary& senses, BlockScan scan) {
  LearnVocab(train_file, settings, words, senses, true, scan);
}

}  // namespace lumora
