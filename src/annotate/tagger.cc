#include "annotate/tagger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/error.h"
#include "base/result_file.h"

namespace lumora::annotate {

namespace {

// These values are hashed into the feature keys, and the keys are stored in model files.
// Reordering the names or inserting one in the middle makes existing models miss their weights.
enum Template : uint8_t {
  kBias, kWord, kSuffix3, kSuffix2, kPrefix1, kShape,  // the word itself
  kWordBefore, kSuffix3Before,                         // one before
  kWordAfter, kSuffix3After,                           // one after
  kWordTwoBefore, kWordTwoAfter,
};
// Slot 0 uses all six places. WordKeys::Add relies on this size, so a further feature there needs
// a larger number.
constexpr int kMaxKeysPerSlot = 6;

// Spreads the bits so that the low ones, which FindWeights masks out as the starting slot, depend
// on the whole hash.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x ? x : 1;  // 0 marks an empty slot
}

// The template enters both the seed and the final sum, so that the same text as kWord and as
// kWordBefore gets separate weights. Only the key is kept, never the text, so two features with
// equal keys would share one row.
uint64_t FeatureKey(Template t, std::string_view text) {
  uint64_t h = 1469598103934665603ULL ^ t;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return Mix(h + t);
}

bool IsQuote(std::string_view w) {
  return w == "``" || w == "''" || w == "\"" || w == "\xE2\x80\x9C" || w == "\xE2\x80\x9D";
}

// Lower case, numbers folded to two classes, quotes to one.
std::string Normalise(std::string_view word) {
  // Straight, curly and doubled quotes share one set of weights this way, whichever style a text
  // uses.
  if (IsQuote(word)) return "\"";
  bool digit = false, numeric = true;
  for (unsigned char c : word) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != ',' && c != '.' && c != '-' && c != '/' && c != ':') numeric = false;
  }
  // Only the length decides the class: "1984" and "3.14" both become "!YEAR", "1,000" becomes
  // "!DIGITS". Something like "--" has no digit and stays as it is, and "1960s" has a letter, so
  // it is merely lower-cased.
  if (digit && numeric) return word.size() == 4 ? "!YEAR" : "!DIGITS";
  std::string out(word);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return out;
}

// Case and character classes, runs folded: "Mr." -> "Xx.", "1960s" -> "dx".
std::string Shape(std::string_view word) {
  std::string shape;
  for (unsigned char c : word) {
    char k = (c >= 'A' && c <= 'Z') ? 'X' : (c >= 'a' && c <= 'z') ? 'x' : (c >= '0' && c <= '9') ? 'd'
             : c >= 128 ? 'u' : char(c);
    // A class is added only when it differs from the last, and the shape stops at six: "a-b-c-d"
    // gives "x-x-x-". Other ASCII characters stand for themselves.
    if (shape.empty() || shape.back() != k) shape += k;
    if (shape.size() >= 6) break;
  }
  return shape;
}

// Counts bytes, not characters, and returns a view into w, so w must outlive the result.
std::string_view Suffix(std::string_view w, size_t n) { return w.size() <= n ? w : w.substr(w.size() - n); }

// Keys of a word's features in each of the five slots (see WordScores).
struct WordKeys {
  // Only the first count[slot] keys of a row are set; the rest are uninitialised.
  uint64_t keys[5][kMaxKeysPerSlot];
  int count[5] = {};
  void Add(int slot, uint64_t key) { keys[slot][count[slot]++] = key; }
};

// Prefix and shape come from the word as written, because normalising loses its capitals: "Bank"
// gives the word "bank" and suffix "ank", but the prefix "B" and shape "Xx". The same word fills
// all five slots, each with templates of its own, so its scores do not depend on where it stands.
void ComputeWordKeys(std::string_view word, WordKeys* k) {
  std::string norm = Normalise(word);
  k->Add(0, FeatureKey(kBias, ""));
  k->Add(0, FeatureKey(kWord, norm));
  k->Add(0, FeatureKey(kSuffix3, Suffix(norm, 3)));
  k->Add(0, FeatureKey(kSuffix2, Suffix(norm, 2)));
  k->Add(0, FeatureKey(kPrefix1, word.substr(0, 1)));
  k->Add(0, FeatureKey(kShape, Shape(word)));
  k->Add(1, FeatureKey(kWordBefore, norm));
  k->Add(1, FeatureKey(kSuffix3Before, Suffix(norm, 3)));
  k->Add(2, FeatureKey(kWordAfter, norm));
  k->Add(2, FeatureKey(kSuffix3After, Suffix(norm, 3)));
  k->Add(3, FeatureKey(kWordTwoBefore, norm));
  k->Add(4, FeatureKey(kWordTwoAfter, norm));
}

// The words standing in for positions outside the sentence.
constexpr std::string_view kBeforeStart1 = "\x01<s1>", kBeforeStart2 = "\x01<s2>";
constexpr std::string_view kAfterEnd1 = "\x01</s1>", kAfterEnd2 = "\x01</s2>";

// Gives training its context at the sentence edges. Positions further out share the outer marker,
// as they do in TagScored.
std::string_view WordAt(const std::vector<std::string_view>& words, long i) {
  if (i == -1) return kBeforeStart1;
  if (i < -1) return kBeforeStart2;
  long n = words.size();
  if (i == n) return kAfterEnd1;
  if (i > n) return kAfterEnd2;
  return words[i];
}

constexpr int kPreviousRows = kTagContexts, kBeforeRows = kTagContexts,
              kPairRows = kTagContexts * kTagContexts;
// Tag features are dense rows: one per previous tag, one per tag before that, and one per pair of
// the two.
constexpr int kTagRows = kPreviousRows + kBeforeRows + kPairRows;

const float* FindWeights(const TaggerModel& model, uint64_t key) {
  if (model.keys.empty()) return nullptr;
  // Linear probing, ended by the key or an empty slot. The tables are built at least twice as
  // large as their number of keys, so an empty slot exists and the loop ends.
  for (uint64_t slot = key & model.mask;; slot = (slot + 1) & model.mask) {
    if (model.keys[slot] == key) return &model.weights[slot * kTagCount];
    if (model.keys[slot] == 0) return nullptr;
  }
}

// Features without a row add nothing, so an unseen word is still scored by its bias and whatever
// suffix, prefix or shape weights are known.
void SumWordScores(const TaggerModel& model, std::string_view word, WordScores* scores) {
  WordKeys k;
  ComputeWordKeys(word, &k);
  scores->fill(0);
  for (int slot = 0; slot < 5; ++slot)
    for (int f = 0; f < k.count[slot]; ++f)
      if (const float* w = FindWeights(model, k.keys[slot][f]))
        for (int t = 0; t < kTagCount; ++t) (*scores)[slot * kTagCount + t] += w[t];
}

// Fills TaggerModel::outside once the weights are in place.
void ScoreOutside(TaggerModel* model) {
  model->outside.resize(4);
  // TagScored finds these by position: -2 is entry 0, -1 is entry 1, n is entry 2 and n+1 is entry
  // 3. The order must stay in step with its index arithmetic.
  const std::string_view words[4] = {kBeforeStart2, kBeforeStart1, kAfterEnd1, kAfterEnd2};
  for (int i = 0; i < 4; ++i) SumWordScores(*model, words[i], &model->outside[i]);
}

// Ties go to the lowest tag number, so equal scores give the same answer in training and tagging.
int ArgMax(const float* scores) {
  int best = 0;
  for (int t = 1; t < kTagCount; ++t)
    if (scores[t] > scores[best]) best = t;
  return best;
}

// 64-bit linear congruential steps: a fixed order on every platform.
struct Shuffler {
  uint64_t state = 0x2545F4914F6CDD1DULL;
  uint64_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Drops the low bits, which are the least random in such a generator.
    return state >> 33;
  }
};

}  // namespace

int WordNetPosOfTag(int tag) {
  switch (tag) {
    case kTagNoun: return 0;
    case kTagVerb: return 1;
    case kTagAdj: return 2;
    case kTagAdv: return 3;
    default: return -1;
  }
}

// Lets a caller keep a word's scores in its own table and pass them to TagScored, without a
// TaggerCache.
void ComputeWordScores(const TaggerModel& model, std::string_view word, WordScores* scores) {
  SumWordScores(model, word, scores);
}

void TagSentence(const TaggerModel& model, const std::vector<std::string_view>& words,
                 TaggerCache* cache, std::vector<uint8_t>* tags) {
  // Room is made for the worst case, every word being new, before any look-up. Clearing inside the
  // loop would invalidate the pointers already gathered in scores, which must stay good until
  // TagScored returns.
  if (cache->words.size() + words.size() > cache->max_entries) cache->words.Clear();
  std::vector<const WordScores*> scores;
  for (std::string_view word : words) {
    uint64_t hash = HashText(word);
    long found = cache->words.Find(word, hash);
    if (found < 0) {
      found = cache->words.Insert(word, hash);
      SumWordScores(model, word, &cache->words.At(found));
    }
    scores.push_back(&cache->words.At(found));
  }
  TagScored(model, scores, tags);
}

void TagScored(const TaggerModel& model, const std::vector<const WordScores*>& words, std::vector<uint8_t>* tags,
               std::vector<float>* scores) {
  long n = words.size();
  tags->assign(n, 0);
  if (scores) scores->resize(n * kTagCount);
  auto at = [&](long i) -> const float* {
    if (i < 0) return model.outside[std::max<long>(i, -2) + 2].data();
    if (i >= n) return model.outside[std::min<long>(i - n, 1) + 2].data();
    return words[i]->data();
  };
  int previous = kTagStart, before = kTagStart;
  float total[kTagCount];
  for (long i = 0; i < n; ++i) {
    const float* self = at(i);
    // Word i-1 counts in its slot "one before", word i+1 in "one after", and so on.
    const float* w_before = at(i - 1) + 1 * kTagCount;
    const float* w_after = at(i + 1) + 2 * kTagCount;
    const float* w_two_before = at(i - 2) + 3 * kTagCount;
    const float* w_two_after = at(i + 2) + 4 * kTagCount;
    const float* p = &model.previous[previous * kTagCount];
    const float* b = &model.before[before * kTagCount];
    const float* pb = &model.pair[(previous * kTagContexts + before) * kTagCount];
    for (int t = 0; t < kTagCount; ++t)
      total[t] = self[t] + w_before[t] + w_after[t] + w_two_before[t] + w_two_after[t] + p[t] + b[t] + pb[t];
    int tag = ArgMax(total);
    (*tags)[i] = tag;
    if (scores) std::copy(total, total + kTagCount, scores->data() + i * kTagCount);
    before = previous;
    previous = tag;
  }
}

int SecondTag(const float* scores, int tag) {
  int second = tag == 0 ? 1 : 0;
  for (int t = 0; t < kTagCount; ++t)
    if (t != tag && scores[t] > scores[second]) second = t;
  return second;
}

// Each sentence needs a tag for every word. Words are turned into rows first, then the passes
// correct weights after wrong guesses, and finally the averages go into the model's tables.
void TrainTagger(const std::vector<TaggedSentence>& sentences, int passes, TaggerModel* model) {
  // Rows 0 .. kTagRows-1 are the tag features; word features follow.
  std::unordered_map<uint64_t, uint32_t> row_of;
  // The tag rows have no hash key; their zeros only keep row_keys aligned with the row numbers.
  std::vector<uint64_t> row_keys(kTagRows, 0);
  // Word-feature rows of every training position, computed once.
  std::vector<std::vector<uint32_t>> position_rows;
  std::vector<size_t> sentence_start;
  std::vector<std::string_view> views;
  for (const TaggedSentence& s : sentences) {
    sentence_start.push_back(position_rows.size());
    views.assign(s.words.begin(), s.words.end());
    long n = views.size();
    for (long i = 0; i < n; ++i) {
      std::vector<uint32_t> rows;
      for (int slot = 0; slot < 5; ++slot) {
        // Slot numbers and offsets must match the blocks TagScored reads: slot 1 is the word
        // before, slot 2 the word after, slots 3 and 4 those two away.
        static constexpr int kOffset[5] = {0, -1, 1, -2, 2};
        WordKeys k;
        ComputeWordKeys(WordAt(views, i + kOffset[slot]), &k);
        for (int f = 0; f < k.count[slot]; ++f) {
          // A new key takes the next row number, which is the index at which row_keys then stores
          // it.
          auto [it, added] = row_of.try_emplace(k.keys[slot][f], row_keys.size());
          if (added) row_keys.push_back(k.keys[slot][f]);
          rows.push_back(it->second);
        }
      }
      position_rows.push_back(std::move(rows));
    }
  }
  size_t rows = row_keys.size();
  std::vector<float> w(rows * kTagCount, 0);
  std::vector<double> totals(rows * kTagCount, 0);
  std::vector<uint32_t> stamps(rows * kTagCount, 0);
  uint32_t now = 0;
  // Averages lazily, touching only the weights that change. The old weight is credited for the
  // steps it lasted before delta is added. A weight raised to 1 at step 3 and back to 0 at step 7
  // has a total of 4; if training ends at step 10, its average is 0.4.
  auto update = [&](uint32_t row, int tag, float delta) {
    size_t i = size_t(row) * kTagCount + tag;
    totals[i] += double(now - stamps[i]) * w[i];
    stamps[i] = now;
    w[i] += delta;
  };

  std::vector<size_t> order(sentences.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  Shuffler shuffler;
  std::vector<uint32_t> features;
  for (int pass = 0; pass < passes; ++pass) {
    // A Fisher-Yates shuffle that starts from the previous pass's order. The generator runs on, so
    // passes differ while repeated trainings agree.
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[shuffler.Next() % i]);
    for (size_t s : order) {
      const TaggedSentence& sentence = sentences[s];
      int previous = kTagStart, before = kTagStart;
      for (size_t i = 0; i < sentence.words.size(); ++i) {
        // Counts every word, including those guessed right, so weights that work well for long
        // weigh more in the average.
        ++now;
        features = position_rows[sentence_start[s] + i];
        features.push_back(previous);
        features.push_back(kPreviousRows + before);
        features.push_back(kPreviousRows + kBeforeRows + previous * kTagContexts + before);
        float score[kTagCount] = {};
        for (uint32_t r : features)
          for (int t = 0; t < kTagCount; ++t) score[t] += w[size_t(r) * kTagCount + t];
        int guess = ArgMax(score), truth = sentence.tags[i];
        // A wrong guess moves each active row by one towards the true tag and away from the
        // guessed one; a right guess changes nothing.
        if (guess != truth)
          for (uint32_t r : features) update(r, truth, 1), update(r, guess, -1);
        before = previous;
        // Carries on with the guess rather than the truth, so the weights learn from the imperfect
        // history they will meet in TagSentence.
        previous = guess;
      }
    }
  }

  // Averages; word features whose weights all average to zero are dropped.
  auto average = [&](size_t i) { return float((totals[i] + double(now - stamps[i]) * w[i]) / now); };
  model->previous.assign(kPreviousRows * kTagCount, 0);
  model->before.assign(kBeforeRows * kTagCount, 0);
  model->pair.assign(kPairRows * kTagCount, 0);
  for (int r = 0; r < kTagRows; ++r)
    for (int t = 0; t < kTagCount; ++t) {
      float v = average(size_t(r) * kTagCount + t);
      if (r < kPreviousRows) model->previous[r * kTagCount + t] = v;
      else if (r < kPreviousRows + kBeforeRows) model->before[(r - kPreviousRows) * kTagCount + t] = v;
      else model->pair[(r - kPreviousRows - kBeforeRows) * kTagCount + t] = v;
    }
  std::vector<std::pair<uint64_t, std::array<float, kTagCount>>> kept;
  for (size_t r = kTagRows; r < rows; ++r) {
    std::array<float, kTagCount> v;
    bool any = false;
    // The operator does not short-circuit, so all of v is filled even after a non-zero weight is
    // found.
    for (int t = 0; t < kTagCount; ++t) any |= (v[t] = average(r * kTagCount + t)) != 0;
    if (any) kept.push_back({row_keys[r], v});
  }
  // A power of two, so that the mask can replace a division, and at least twice the number of
  // keys: 8 keys take 16 slots, 9 take 32.
  size_t slots = 16;
  while (slots < kept.size() * 2) slots *= 2;
  model->mask = slots - 1;
  model->keys.assign(slots, 0);
  model->weights.assign(slots * kTagCount, 0);
  for (const auto& [key, v] : kept) {
    // Keys are distinct here, so the first empty slot will do without comparing.
    uint64_t slot = key & model->mask;
    while (model->keys[slot] != 0) slot = (slot + 1) & model->mask;
    model->keys[slot] = key;
    std::memcpy(&model->weights[slot * kTagCount], v.data(), sizeof(float) * kTagCount);
  }
  ScoreOutside(model);
}

namespace {
constexpr char kMagic[8] = {'L', 'M', 'T', 'A', 'G', '0', '1', '\n'};

// Trained weights stay far below this (under 100 from the Brown corpus); a
// weight past it, or not a number, is a damaged file, and would swamp or
// poison every score it enters.
constexpr float kWeightBound = 1e6f;

// unique_ptr does not call this for a null pointer, so a failed fopen needs no special care.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

[[noreturn]] void Damaged(const std::string& path) {
  Fail("tagger model %s is damaged or of another version", Printable(path).c_str());
}

// The comparison is negated because one with a NaN is false, which makes the test catch NaN as
// well as large values.
void CheckWeights(const std::string& path, const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) <= kWeightBound))
      Fail("tagger model %s is damaged: a weight of %g, where weights lie within -1e6 to 1e6",
           Printable(path).c_str(), double(v[i]));
}
}  // namespace

// Writes a header, the three dense tables, then the occupied slots as key and weights. Slot
// positions are not stored, since LoadTagger places the keys anew. Numbers are written as they lie
// in memory, so the file has the machine's byte order.
void SaveTagger(const std::string& path, const TaggerModel& model) {
  ResultFile out;
  if (!OpenResultFile(&out, path.c_str()))
    Fail("cannot write tagger model %s: %s", Printable(path).c_str(), strerror(errno));
  FILE* file = out.file;
  uint32_t tags = kTagCount, contexts = kTagContexts;
  uint64_t count = 0;
  // The count precedes the entries in the file, so it is taken in a pass of its own.
  for (uint64_t k : model.keys) count += k != 0;
  fwrite(kMagic, 1, 8, file);
  fwrite(&tags, 4, 1, file);
  fwrite(&contexts, 4, 1, file);
  fwrite(&count, 8, 1, file);
  fwrite(model.previous.data(), 4, model.previous.size(), file);
  fwrite(model.before.data(), 4, model.before.size(), file);
  fwrite(model.pair.data(), 4, model.pair.size(), file);
  for (size_t slot = 0; slot < model.keys.size(); ++slot) {
    if (model.keys[slot] == 0) continue;
    fwrite(&model.keys[slot], 8, 1, file);
    fwrite(&model.weights[slot * kTagCount], 4, kTagCount, file);
  }
  // A failed write sets the stream's error, which the commit sees.
  if (!CommitResultFile(&out)) Fail("cannot write tagger model %s: %s", Printable(path).c_str(), strerror(errno));
}

void LoadTagger(const std::string& path, TaggerModel* model) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
  if (!file)
    Fail("cannot read tagger model %s (it is built with the program from the Brown corpus that scripts/setup "
         "fetches; -tagger none annotates without parts of speech)",
         Printable(path).c_str());
  char magic[8];
  uint32_t tags = 0, contexts = 0;
  uint64_t count = 0;
  // The chain stops at the first mismatch. Tag and context counts must equal the program's,
  // because the table sizes below come from those constants. The limit on count bounds the
  // allocation made before any entry is read, to at most 2^29 slots.
  bool ok = fread(magic, 1, 8, file.get()) == 8 && std::memcmp(magic, kMagic, 8) == 0 &&
            fread(&tags, 4, 1, file.get()) == 1 && fread(&contexts, 4, 1, file.get()) == 1 &&
            tags == kTagCount && contexts == kTagContexts && fread(&count, 8, 1, file.get()) == 1 &&
            count < (uint64_t(1) << 28);
  if (!ok) Damaged(path);
  model->previous.resize(kPreviousRows * kTagCount);
  model->before.resize(kBeforeRows * kTagCount);
  model->pair.resize(kPairRows * kTagCount);
  for (std::vector<float>* dense : {&model->previous, &model->before, &model->pair}) {
    if (fread(dense->data(), 4, dense->size(), file.get()) != dense->size()) Damaged(path);
    CheckWeights(path, dense->data(), dense->size());
  }
  // Sized as in TrainTagger, which keeps the table at most half full.
  size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  model->mask = slots - 1;
  model->keys.assign(slots, 0);
  model->weights.assign(slots * kTagCount, 0);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key;
    float v[kTagCount];
    // A zero key is refused because it would look like an empty slot.
    if (fread(&key, 8, 1, file.get()) != 1 || key == 0 || fread(v, 4, kTagCount, file.get()) != kTagCount)
      Damaged(path);
    CheckWeights(path, v, kTagCount);
    // Stopping at an equal key too means that a repeated key replaces the earlier weights instead
    // of taking a second slot.
    uint64_t slot = key & model->mask;
    while (model->keys[slot] != 0 && model->keys[slot] != key) slot = (slot + 1) & model->mask;
    model->keys[slot] = key;
    std::memcpy(&model->weights[slot * kTagCount], v, sizeof v);
  }
  // Bytes after the last entry mean that the count does not fit the file.
  if (fgetc(file.get()) != EOF) Damaged(path);
  // The outside scores are not in the file; they follow from the weights just read.
  ScoreOutside(model);
}

}  // namespace lumora::annotate
