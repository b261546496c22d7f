// The building pass scans tokens straight out of the stream's buffer, a
// block at a time, and counts them through a lookahead ring. These tests
// hold it to what the plain reader gives: every token read with ReadWord and
// split with getWord, getSynset and getSense, counted one at a time. The
// corpora aim at the places where the fast scanner could part from the plain
// reader: the stream's buffer boundary, the scanner's block edges, bytes
// that change a token (carriage return, zero byte, '%') and long tokens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/settings.h"
#include "testing/plain_vocab_count.h"
#include "testing/test_support.h"
#include "vocab/tokens.h"
#include "vocab/vocab_build.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

using testing_support::CountOneByOne;
using testing_support::MakeTempDir;
using testing_support::PlainVocabularies;
using testing_support::WriteFile;

// The stream reads the corpus in pieces of this size.
constexpr size_t kBufferBytes = size_t{1} << 20;

// Runs the building pass on `path` with min_count 1 and compares both
// vocabularies, the totals and the corpus size with the plain loop's; once
// with each block scanner that this processor runs, and with none.
void ExpectSameWith(const std::string& path, bool sense_keys, const PlainVocabularies& e, BlockScan scan);
void ExpectSameAsOneByOne(const std::string& path, bool sense_keys, const std::string& label) {
  SCOPED_TRACE(label + (sense_keys ? " (sense mode)" : " (synset mode)"));
  PlainVocabularies e;
  ASSERT_TRUE(CountOneByOne(path, sense_keys, 1, &e));
  for (BlockScan scan : {BlockScan::kBest, BlockScan::k32, BlockScan::kBytes}) {
    SCOPED_TRACE(scan == BlockScan::kBest ? "widest scanner" : scan == BlockScan::k32 ? "32-byte scanner" : "bytes");
    ExpectSameWith(path, sense_keys, e, scan);
  }
}

void ExpectSameWith(const std::string& path, bool sense_keys, const PlainVocabularies& e, BlockScan scan) {
  const VocabSettings settings{1, 0};
  Vocabulary words, keys;
  if (sense_keys) LearnSensesVocabFromTrainFile(path, settings, words, keys, scan);
  else LearnSynsetsVocabFromTrainFile(path, settings, words, keys, scan);

  EXPECT_EQ(words.total, e.tokens);
  ASSERT_EQ(words.size, static_cast<long long>(e.words.size()));
  for (size_t i = 0; i < e.words.size(); i++) {
    ASSERT_EQ(words.entries[i].text, e.words[i].text) << "word " << i;
    EXPECT_EQ(words.entries[i].count, e.words[i].count) << "word " << i;
    EXPECT_EQ(words.entries[i].annotated_count, e.words[i].annotated) << "word " << i;
  }
  ASSERT_EQ(keys.size, static_cast<long long>(e.keys.size()));
  long long key_total = 0;
  for (size_t i = 0; i < e.keys.size(); i++) {
    ASSERT_EQ(keys.entries[i].text, e.keys[i].text) << "key " << i;
    EXPECT_EQ(keys.entries[i].count, e.keys[i].count) << "key " << i;
    key_total += e.keys[i].count;
  }
  EXPECT_EQ(keys.total, key_total);
}

// Filler up to exactly `size` bytes: short words and line feeds, then blanks.
void FillTo(std::string& corpus, size_t size) {
  while (corpus.size() + 6 <= size) corpus += "ab cd\n";
  corpus.append(size - corpus.size(), ' ');
}

struct Boundary {
  std::string token;
  size_t before;          // bytes of the token in front of the boundary
  std::string separator;  // what follows the token ("" for the end of the file)
};

// One corpus with each case placed across its own buffer boundary: case i
// straddles the end of the i-th piece the stream reads.
std::string CorpusAcrossBoundaries(const std::vector<Boundary>& cases) {
  std::string corpus;
  for (size_t i = 0; i < cases.size(); i++) {
    const Boundary& c = cases[i];
    FillTo(corpus, (i + 1) * kBufferBytes - c.before);
    corpus += c.token + c.separator;
    if (!c.separator.empty()) corpus += "tail ";
  }
  return corpus;
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(VocabBuildScan, TokensAcrossTheBufferBoundary) {
  const std::string annotated = "bank%&$ABCDEFGHIJKL%&$MNOPQRSTUVWX";
  std::vector<Boundary> cases = {
      // Plain tokens cut at every kind of place, ended by each separator.
      {"a", 1, " "},
      {"ab", 1, "\n"},
      {"fifteen-letters", 8, "\t"},
      {"sixteen-letters!", 15, " "},
      {"seventeen-letters", 16, "\n"},
      {Repeat('s', 63), 40, " "},
      {Repeat('t', 64), 64, "\n"},
      {Repeat('u', 65), 1, " "},
      // Long tokens: the 398 bytes kept may end before, at or after the
      // boundary, and the lost rest may lie beyond it.
      {Repeat('v', 398), 398, " "},
      {Repeat('w', 398), 200, "\n"},
      {Repeat('x', 399), 398, " "},
      {Repeat('y', 400), 399, "\t"},
      {Repeat('z', 500), 100, " "},
      {Repeat('q', 500), 450, "\n"},
      // The line feed that ends a token is the first byte of the next piece
      // (it is read again as "</s>"), with carriage returns around it.
      {"word", 4, "\n"},
      {"word\r", 5, "\n"},
      {"word", 4, "\r\n"},
      {"\r\rword\r\r", 3, "\r\n\r\n"},
      {"wo\rrd", 3, " "},
      // Annotations split anywhere, also inside the separator and the id.
      {annotated, 4, " "},
      {annotated, 5, "\n"},
      {annotated, 6, " "},
      {annotated, 13, " "},
      {annotated, 19, "\n"},
      {annotated, 22, " "},
      {"x%&$ABC", 5, " "},
      {"%&$ABCDEFGHIJKL", 2, " "},
      {Repeat('w', 390) + "%&$ABCDEFGHIJKL", 392, " "},
      // Zero bytes end what the program sees of a token.
      {std::string("ab\0cd", 5), 3, " "},
      {std::string("\0", 1), 1, "\n"},
      // Blanks right at the boundary.
      {"", 0, "   \t  "},
      {"\r", 1, "\n"},
  };
  std::string dir = MakeTempDir();
  std::string path = dir + "/boundaries.txt";
  WriteFile(path, CorpusAcrossBoundaries(cases) + "\n");
  ExpectSameAsOneByOne(path, false, "boundaries");
  ExpectSameAsOneByOne(path, true, "boundaries");
}

TEST(VocabBuildScan, TokensLongerThanAWholePiece) {
  // A token spanning several pieces keeps its first 398 bytes; the tokens on
  // either side are counted as usual.
  std::string corpus = "before ";
  corpus += Repeat('m', 3 * kBufferBytes + 17);
  corpus += "\nafter m" + Repeat('m', 397) + " before\n";
  std::string dir = MakeTempDir();
  WriteFile(dir + "/long.txt", corpus);
  ExpectSameAsOneByOne(dir + "/long.txt", false, "long token");
}

TEST(VocabBuildScan, EndOfFileAtTheBoundary) {
  // The file ends exactly where a piece ends: after a separator (the token
  // counts), right after a token (it does not), or inside one.
  struct Case {
    std::string name;
    std::string tail;
  };
  std::vector<Case> cases = {{"after blank", "last "}, {"after line feed", "last\n"},
                             {"after token", "last"},  {"after carriage return", "last\r"},
                             {"annotated", "x%&$ABCDEFGHIJKL"}};
  std::string dir = MakeTempDir();
  for (const Case& c : cases) {
    std::string corpus;
    FillTo(corpus, kBufferBytes - c.tail.size());
    corpus += c.tail;
    std::string path = dir + "/eof.txt";
    WriteFile(path, corpus);
    ExpectSameAsOneByOne(path, false, c.name);
  }
}

// Two different texts, each a prefix and seven random letters, that share a
// slot in a fresh word table (found among a few hundred candidates).
std::pair<std::string, std::string> SameSlot(const std::string& prefix, const std::string& other_prefix) {
  std::unordered_map<uint64_t, std::string> seen;
  std::mt19937 rng(42);
  for (;;) {
    std::string tail;
    for (int k = 0; k < 7; k++) tail += static_cast<char>('a' + rng() % 26);
    for (const std::string* p : {&prefix, &other_prefix}) {
      std::string text = *p + tail;
      auto [it, added] = seen.emplace(SlotOf(TextHash(text.c_str()), kInitialHashBits), text);
      if (!added && it->second != text) return {it->second, text};
    }
  }
}

TEST(VocabBuildScan, TextsSharingAHomeSlotStayApart) {
  // Words are compared by their first 16 bytes and, when longer, by the rest
  // of their text: colliding words of either kind are told apart.
  const std::string long_prefix = "a-prefix-longer-than-16-bytes-";
  std::vector<std::pair<std::string, std::string>> pairs = {
      SameSlot("ab", "ab"),                  // both short
      SameSlot(long_prefix, long_prefix),    // same first 16 bytes
      SameSlot("ab", long_prefix),           // short and long (or either)
      SameSlot("a-sixteen-bytes!", "a-sixteen-bytes!"),
  };
  std::string corpus;
  for (const auto& [first, second] : pairs) {
    ASSERT_NE(first, second);
    ASSERT_EQ(SlotOf(TextHash(first.c_str()), kInitialHashBits), SlotOf(TextHash(second.c_str()), kInitialHashBits));
    corpus += first + " " + second + " " + first + "\n" + first + "%&$" + second.substr(0, 12) + "\n";
  }
  std::string dir = MakeTempDir();
  WriteFile(dir + "/collide.txt", corpus);
  ExpectSameAsOneByOne(dir + "/collide.txt", false, "colliding words");
  ExpectSameAsOneByOne(dir + "/collide.txt", true, "colliding words");
}

// Random corpora over a small alphabet rich in separators and in the bytes
// that change a token, with words of every length around the scanner's
// 16-byte and 64-byte steps.
std::string RandomCorpus(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  const std::string alphabet = std::string("abcxyz%&$\r\xe9\xff", 12) + std::string(1, '\0');
  const char* separators[] = {" ", " ", " ", "\n", "\t", "  ", "\r\n", " \r "};
  std::string corpus;
  while (corpus.size() < bytes) {
    size_t length = 1 + rng() % (rng() % 8 == 0 ? 90 : 20);
    for (size_t i = 0; i < length; i++) {
      uint32_t pick = rng() % 100;
      if (pick < 80) corpus += static_cast<char>('a' + pick % 26);
      else if (pick < 90) corpus += "%&$";
      else corpus += alphabet[rng() % alphabet.size()];
    }
    corpus += separators[rng() % 8];
  }
  return corpus;
}

TEST(VocabBuildScan, RandomCorporaMatchTheOneByOneLoop) {
  std::string dir = MakeTempDir();
  for (uint32_t seed = 1; seed <= 3; seed++) {
    std::string path = dir + "/random.txt";
    WriteFile(path, RandomCorpus(seed, 3 * kBufferBytes / 2));
    ExpectSameAsOneByOne(path, seed != 2, "seed " + std::to_string(seed));
  }
}

}  // namespace

}  // namespace lumora
