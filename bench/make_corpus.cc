// Writes a synthetic training corpus: made-up pronounceable words drawn with
// Zipf frequencies, in lines of varying length, a share of the tokens
// annotated with one to three 12-byte synset ids ("%&$" before each id).
// Everything comes from one seeded generator, so a seed always gives the
// same bytes.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

void Usage(FILE* to) {
  fprintf(to,
          "Usage: lumora_make_corpus [options]\n"
          "Writes a synthetic corpus of made-up words with Zipf frequencies.\n"
          "  --bytes N      stop at the first line end at or past N bytes (K, M, G: powers of 1024;\n"
          "                 default 4M when neither --bytes nor --tokens is given)\n"
          "  --tokens N     stop at the first line end at or past N word tokens (K, M, G: powers of 1000)\n"
          "  --vocab N      distinct words to draw from (default 300000)\n"
          "  --zipf S       Zipf exponent of the word frequencies (default 1.0)\n"
          "  --annotated F  share of tokens that carry synset ids (default 0.2)\n"
          "  --plain        no annotations at all (same as --annotated 0)\n"
          "  --line-mean N  mean tokens per line (default 18)\n"
          "  --topics N     give every line one of N topics that biases its words and senses (default 0: none)\n"
          "  --topic-share F share of a topical line's tokens drawn from its topic (default 0.5)\n"
          "  --small        a small corpus for quick training runs: --vocab 2000 --bytes 1M --topics 8\n"
          "                 (later options still override it)\n"
          "  --seed N       seed of the generator (default 1)\n"
          "  --out FILE     output file (default: standard output)\n");
}

[[noreturn]] void Fail(const char* format, const char* what) {
  fprintf(stderr, "lumora_make_corpus: ");
  fprintf(stderr, format, what);
  fprintf(stderr, "\n");
  exit(1);
}

// Parses "300M", "2K", "12345": a positive amount with an optional suffix.
unsigned long long ParseAmount(const char* text, unsigned long long unit) {
  char* end = nullptr;
  errno = 0;
  double value = strtod(text, &end);
  if (end == text || errno != 0 || !(value > 0)) Fail("bad amount '%s'", text);
  unsigned long long scale = 1;
  if (*end == 'K' || *end == 'k') scale = unit, end++;
  else if (*end == 'M' || *end == 'm') scale = unit * unit, end++;
  else if (*end == 'G' || *end == 'g') scale = unit * unit * unit, end++;
  if (*end != 0) Fail("bad amount '%s'", text);
  return static_cast<unsigned long long>(value * static_cast<double>(scale));
}

double ParseReal(const char* text) {
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != 0 || !std::isfinite(value)) Fail("bad number '%s'", text);
  return value;
}

// splitmix64: small, fast, and the same on every platform.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
};

// A stateless mix of a key, for properties fixed per word (its senses).
uint64_t Mix(uint64_t x) {
  Rng r{x};
  return r.Next();
}

const char* const kConsonants[] = {"b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n",
                                   "p", "r", "s", "t", "v", "w", "z", "l", "n", "r", "s", "t"};
const char* const kClusters[] = {"bl", "br", "ch", "cl", "cr", "dr", "fl", "fr", "gl", "gr",
                                 "pl", "pr", "sh", "sl", "sp", "st", "th", "tr", "qu", "sk"};
const char* const kVowels[] = {"a", "e", "i", "o", "u", "a", "e", "o", "i", "a", "e",
                               "ai", "ea", "ee", "io", "ou", "y"};
const char* const kCodas[] = {"n", "r", "s", "l", "t", "m", "n", "s", "nd", "st", "ng", "ck", "x"};
template <typename T, size_t N>
constexpr uint32_t Count(T (&)[N]) {
  return N;
}

// One syllable: mostly a single consonant and a single vowel, sometimes a
// cluster, a long vowel or a closing consonant.
void AppendSyllable(std::string& word, Rng& rng) {
  uint32_t onset = rng.Below(20);
  if (onset >= 18) word += kClusters[rng.Below(Count(kClusters))];
  else if (onset >= 2) word += kConsonants[rng.Below(Count(kConsonants))];
  word += kVowels[rng.Below(Count(kVowels))];
  if (rng.Below(5) < 2) word += kCodas[rng.Below(Count(kCodas))];
}

// The words, rank 0 most frequent, stored one after the other.
struct Lexicon {
  std::string bytes;
  std::vector<uint32_t> start;  // start[r] .. start[r + 1] is word r
};

Lexicon MakeLexicon(uint32_t size, Rng& rng) {
  Lexicon lexicon;
  lexicon.start.reserve(size + 1);
  std::unordered_set<std::string> seen;
  seen.reserve(size * 2);
  std::string word;
  for (uint32_t r = 0; r < size; r++) {
    // Frequent words are short: syllables grow with the log of the rank.
    int syllables = 1 + static_cast<int>(std::log10(r + 1.0) * 0.5 + 0.6 * rng.Uniform());
    for (int attempt = 0;; attempt++) {
      if (attempt > 0 && attempt % 8 == 0) syllables++;
      word.clear();
      for (int s = 0; s < syllables; s++) AppendSyllable(word, rng);
      if (seen.insert(word).second) break;
    }
    lexicon.start.push_back(static_cast<uint32_t>(lexicon.bytes.size()));
    lexicon.bytes += word;
  }
  lexicon.start.push_back(static_cast<uint32_t>(lexicon.bytes.size()));
  return lexicon;
}

// Walker's alias table: one uniform draw per sample, whatever the size.
struct Alias {
  std::vector<uint32_t> threshold;  // keep the column when the draw is below
  std::vector<uint32_t> other;
};

Alias MakeZipf(uint32_t size, double exponent) {
  std::vector<double> p(size);
  double total = 0;
  for (uint32_t r = 0; r < size; r++) total += p[r] = std::pow(r + 1.0, -exponent);
  std::vector<uint32_t> small, large;
  for (uint32_t r = 0; r < size; r++) {
    p[r] = p[r] / total * size;
    (p[r] < 1 ? small : large).push_back(r);
  }
  Alias alias;
  alias.threshold.assign(size, UINT32_MAX);
  alias.other.resize(size);
  for (uint32_t r = 0; r < size; r++) alias.other[r] = r;
  while (!small.empty() && !large.empty()) {
    uint32_t s = small.back(), l = large.back();
    small.pop_back();
    alias.threshold[s] = static_cast<uint32_t>(p[s] * 4294967295.0);
    alias.other[s] = l;
    p[l] -= 1 - p[s];
    if (p[l] < 1) {
      large.pop_back();
      small.push_back(l);
    }
  }
  return alias;
}

uint32_t Draw(const Alias& alias, Rng& rng) {
  uint64_t x = rng.Next();
  uint32_t column = static_cast<uint32_t>(((x >> 32) * alias.threshold.size()) >> 32);
  return static_cast<uint32_t>(x) < alias.threshold[column] ? column : alias.other[column];
}

struct Options {
  unsigned long long bytes = 0;
  unsigned long long tokens = 0;
  uint32_t vocab = 300000;
  double zipf = 1.0;
  double annotated = 0.2;
  double line_mean = 18;
  uint32_t topics = 0;
  double topic_share = 0.5;
  uint64_t seed = 1;
  const char* out = nullptr;
};

Options ReadOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      exit(0);
    }
    if (a == "--plain") {
      o.annotated = 0;
      continue;
    }
    if (a == "--small") {
      o.vocab = 2000;
      o.bytes = 1 << 20;
      o.tokens = 0;
      o.topics = 8;
      continue;
    }
    static const char* const kValued[] = {"--bytes",  "--tokens", "--vocab",  "--zipf",        "--annotated",
                                          "--line-mean", "--topics", "--topic-share", "--seed", "--out"};
    bool known = false;
    for (const char* name : kValued) known = known || a == name;
    if (!known) Fail("unknown option %s (see --help)", argv[i]);
    if (i + 1 >= argc) Fail("option %s needs a value", argv[i]);
    const char* v = argv[++i];
    if (a == "--annotated" || a == "--topic-share") {
      double share = ParseReal(v);
      if (share < 0 || share > 1) Fail("a share lies between 0 and 1, not %s", v);
    }
    if (a == "--bytes") o.bytes = ParseAmount(v, 1024), o.tokens = 0;
    else if (a == "--tokens") o.tokens = ParseAmount(v, 1000), o.bytes = 0;
    else if (a == "--vocab") {
      unsigned long long n = ParseAmount(v, 1000);
      if (n > 100000000) Fail("--vocab %s is too large (at most 100M)", v);
      o.vocab = static_cast<uint32_t>(n);
    } else if (a == "--zipf") o.zipf = ParseReal(v);
    else if (a == "--annotated") o.annotated = ParseReal(v);
    else if (a == "--line-mean") o.line_mean = ParseReal(v);
    else if (a == "--topics") o.topics = static_cast<uint32_t>(ParseReal(v));
    else if (a == "--topic-share") o.topic_share = ParseReal(v);
    else if (a == "--seed") o.seed = strtoull(v, nullptr, 10);
    else o.out = v;
  }
  if (o.bytes == 0 && o.tokens == 0) o.bytes = 4 << 20;
  if (o.line_mean < 1) o.line_mean = 1;
  if (o.topics > o.vocab) o.topics = o.vocab;
  return o;
}

// Output through one large buffer.
struct Writer {
  FILE* file;
  std::vector<char> buffer = std::vector<char>(1 << 22);
  size_t used = 0;
  unsigned long long written = 0;
  void Flush() {
    if (used && fwrite(buffer.data(), 1, used, file) != used) Fail("write failed: %s", strerror(errno));
    written += used;
    used = 0;
  }
  void Put(const char* p, size_t n) {
    if (used + n > buffer.size()) Flush();
    memcpy(buffer.data() + used, p, n);
    used += n;
  }
  void Put(char c) {
    if (used == buffer.size()) Flush();
    buffer[used++] = c;
  }
  unsigned long long Size() const { return written + used; }
};

// The senses a word tends to carry: how many, and the synset number of each.
// Frequent words have more senses; synsets are shared between words.
uint32_t SenseCount(uint64_t seed, uint32_t rank) {
  uint32_t most = rank < 1000 ? 6 : rank < 20000 ? 4 : 2;
  return 1 + static_cast<uint32_t>(Mix(seed ^ (0x5E5E0000ull + rank)) % most);
}

void PutSynsetId(Writer& out, uint64_t seed, uint32_t rank, uint32_t sense, uint32_t pool) {
  uint64_t h = Mix((seed * 0x100000001B3ull) ^ (static_cast<uint64_t>(rank) << 3 | sense));
  static const char kKinds[] = {'n', 'v', 'a', 'r'};
  char id[16];
  // 10 digits, '-', a kind letter: 12 bytes.
  snprintf(id, sizeof id, "%010u-%c", static_cast<unsigned>(h % pool), kKinds[(h >> 40) % 4]);
  out.Put("%&$", 3);
  out.Put(id, 12);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ReadOptions(argc, argv);
  if (o.vocab == 0) Fail("--vocab must be at least %s", "1");
  FILE* file = stdout;
  if (o.out && strcmp(o.out, "-") != 0) {
    file = fopen(o.out, "wb");
    if (!file) Fail("cannot write %s", o.out);
  }
  Rng rng{o.seed * 0x2545F4914F6CDD1Dull + 7};
  Lexicon lexicon = MakeLexicon(o.vocab, rng);
  Alias zipf = MakeZipf(o.vocab, o.zipf);
  const uint32_t pool = o.vocab / 2 + 1;  // synsets to draw ids from
  const uint32_t annotate_below = static_cast<uint32_t>(o.annotated * 4294967295.0);
  const uint32_t topical_below = static_cast<uint32_t>(o.topic_share * 4294967295.0);

  Writer out{file};
  unsigned long long tokens = 0;
  for (;;) {
    if (o.bytes ? out.Size() >= o.bytes : tokens >= o.tokens) break;
    // Line lengths follow an exponential law around the mean; one line in a
    // hundred is empty.
    if (rng.Below(100) == 0) {
      out.Put('\n');
      continue;
    }
    uint32_t length = 1 + static_cast<uint32_t>(-std::log(1 - rng.Uniform()) * (o.line_mean - 1));
    uint32_t topic = o.topics ? rng.Below(o.topics) : 0;
    for (uint32_t t = 0; t < length; t++) {
      uint32_t rank = Draw(zipf, rng);
      bool topical = o.topics && static_cast<uint32_t>(rng.Next()) < topical_below;
      if (topical) {
        // Same frequency class, but the word of this line's topic.
        uint32_t moved = rank - rank % o.topics + topic;
        if (moved < o.vocab) rank = moved;
      }
      if (t) out.Put(' ');
      out.Put(lexicon.bytes.data() + lexicon.start[rank], lexicon.start[rank + 1] - lexicon.start[rank]);
      if (annotate_below && static_cast<uint32_t>(rng.Next()) < annotate_below) {
        uint32_t roll = rng.Below(100);
        uint32_t ids = roll < 80 ? 1 : roll < 95 ? 2 : 3;
        uint32_t senses = SenseCount(o.seed, rank);
        if (ids > senses) ids = senses;
        // Mostly the first sense, or on a topical line the topic's sense;
        // further ids of the same token name the senses after it.
        uint32_t pick = rng.Below(10);
        uint32_t sense = 0;
        if (topical) sense = (topic + (pick < 7 ? 0 : pick)) % senses;
        else if (pick >= 5) sense = pick % senses;
        for (uint32_t i = 0; i < ids; i++) PutSynsetId(out, o.seed, rank, (sense + i) % senses, pool);
      }
      tokens++;
    }
    out.Put('\n');
  }
  out.Flush();
  if (file != stdout ? fclose(file) != 0 : fflush(file) != 0) Fail("write failed: %s", strerror(errno));
  return 0;
}
