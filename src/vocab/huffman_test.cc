#include "vocab/huffman.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"
#include "vocab/vocab_table.h"

namespace lumora {

using testing_support::MakeTempDir;
using testing_support::RunLumora;
using testing_support::WriteFile;

namespace {

// A vocabulary of the given counts, in the given order.
class TestVocabulary {
 public:
  TestVocabulary(const std::vector<long long>& counts, int hs = 1) : hs_(hs) {
    for (size_t i = 0; i < counts.size(); i++) {
      const int index = AddWordToVocab(vocabulary_, ("e" + std::to_string(i)).c_str());  // may move the entries
      vocab_entry& e = vocabulary_.entries[index];
      e.count = counts[i];
      e.code_length = -1;  // shows an entry that coding did not reach
    }
  }

  void Code() { CreateBinaryTree(vocabulary_, hs_); }
  const vocab_entry& operator[](size_t i) const { return vocabulary_.entries[i]; }
  size_t size() const { return static_cast<size_t>(vocabulary_.size); }

  std::vector<int> Path(size_t i) const {
    const vocab_entry& e = (*this)[i];
    return std::vector<int>(e.path_nodes, e.path_nodes + e.code_length);
  }
  std::vector<int> Bits(size_t i) const {
    const vocab_entry& e = (*this)[i];
    return std::vector<int>(e.code_bits, e.code_bits + e.code_length);
  }

 private:
  int hs_;
  Vocabulary vocabulary_;
};

// Checks that the codes of a vocabulary of n >= 2 entries describe one full
// binary tree with inner nodes 0..n-2, root n-2, and leaf i at the end of
// entry i's path: every (inner node, bit) pair leads to one node only, every
// inner node has both children, and no code is a prefix of another.
void ExpectOneTree(const TestVocabulary& v) {
  const long long n = static_cast<long long>(v.size());
  // Child of (inner node, bit); leaves as -1 - entry so they differ from inner numbers.
  std::map<std::pair<int, int>, long long> child;
  for (long long i = 0; i < n; i++) {
    const vocab_entry& e = v[i];
    ASSERT_GE(e.code_length, 1) << "entry " << i;
    ASSERT_LE(e.code_length, kHuffmanMaxDepth);
    EXPECT_EQ(e.path_nodes[0], n - 2) << "entry " << i;
    for (int k = 0; k < e.code_length; k++) {
      ASSERT_GE(e.path_nodes[k], 0);
      ASSERT_LE(e.path_nodes[k], n - 2);
      ASSERT_TRUE(e.code_bits[k] == 0 || e.code_bits[k] == 1);
      long long next = k + 1 < e.code_length ? e.path_nodes[k + 1] : -1 - i;
      auto [it, inserted] = child.emplace(std::make_pair(e.path_nodes[k], int(e.code_bits[k])), next);
      ASSERT_EQ(it->second, next) << "entry " << i << " step " << k;
    }
  }
  // n - 1 inner nodes with two children each.
  EXPECT_EQ(child.size(), static_cast<size_t>(2 * (n - 1)));
  for (const auto& [edge, target] : child)
    if (target >= 0) EXPECT_TRUE(child.count({int(target), 0}) && child.count({int(target), 1}));
}

// Weighted path length of an optimal code, by repeatedly merging the two
// smallest weights.
long long OptimalCost(const std::vector<long long>& counts) {
  std::priority_queue<long long, std::vector<long long>, std::greater<>> heap(counts.begin(), counts.end());
  long long cost = 0;
  while (heap.size() > 1) {
    long long a = heap.top();
    heap.pop();
    long long b = heap.top();
    heap.pop();
    cost += a + b;
    heap.push(a + b);
  }
  return cost;
}

TEST(Huffman, WorkedExample) {
  TestVocabulary v({5, 3, 2});
  v.Code();
  EXPECT_EQ(v.Path(0), (std::vector<int>{1}));
  EXPECT_EQ(v.Bits(0), (std::vector<int>{1}));
  EXPECT_EQ(v.Path(1), (std::vector<int>{1, 0}));
  EXPECT_EQ(v.Bits(1), (std::vector<int>{0, 1}));
  EXPECT_EQ(v.Path(2), (std::vector<int>{1, 0}));
  EXPECT_EQ(v.Bits(2), (std::vector<int>{0, 0}));
}

TEST(Huffman, TwoEntriesLargerTakesBitOne) {
  TestVocabulary v({9, 4});
  v.Code();
  EXPECT_EQ(v.Path(0), (std::vector<int>{0}));
  EXPECT_EQ(v.Bits(0), (std::vector<int>{1}));
  EXPECT_EQ(v.Path(1), (std::vector<int>{0}));
  EXPECT_EQ(v.Bits(1), (std::vector<int>{0}));
}

// On equal counts the inner node is paired first. With counts 2, 2, 1, 1 the
// first inner node (count 2) ties with leaf 1 and is taken before it, which
// makes the code lengths 1, 2, 3, 3; taking the leaf first would give 2, 2, 2, 2.
TEST(Huffman, InnerNodeFirstOnEqualCounts) {
  TestVocabulary v({2, 2, 1, 1});
  v.Code();
  std::vector<int> lengths;
  for (size_t i = 0; i < v.size(); i++) lengths.push_back(v[i].code_length);
  EXPECT_EQ(lengths, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(v.Path(2), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(v.Bits(2), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(v.Bits(3), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(v.Bits(1), (std::vector<int>{1, 1}));
  EXPECT_EQ(v.Bits(0), (std::vector<int>{0}));
  ExpectOneTree(v);
}

TEST(Huffman, EqualCountsOfPowerOfTwoEntriesGiveEqualLengths) {
  for (int k : {1, 3, 10}) {
    TestVocabulary v(std::vector<long long>(size_t{1} << k, 7));
    v.Code();
    for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(v[i].code_length, k) << "k " << k << " entry " << i;
    ExpectOneTree(v);
  }
}

TEST(Huffman, EmptyAndSingleEntryVocabularies) {
  {
    TestVocabulary v({});
    v.Code();  // nothing to code, nothing read
  }
  // One leaf and no inner node: an empty code, so no output row is ever named.
  for (long long count : {0LL, 1LL, 123456LL}) {
    TestVocabulary v({count});
    v.Code();
    EXPECT_EQ(v[0].code_length, 0);
  }
}

// Sorted counts of many shapes give one valid tree whose cost is optimal.
TEST(Huffman, SortedCountsGiveAnOptimalTree) {
  std::mt19937_64 rng(7);
  std::vector<std::vector<long long>> cases = {{1, 1, 1}, {100, 1, 1, 1, 1, 1}, {3, 3, 3, 2, 2, 1}};
  for (int trial = 0; trial < 20; trial++) {
    std::vector<long long> counts(2 + rng() % 300);
    for (long long& c : counts) c = 1 + static_cast<long long>(rng() % (trial % 2 ? 5 : 100000));
    std::sort(counts.rbegin(), counts.rend());
    cases.push_back(counts);
  }
  for (const std::vector<long long>& counts : cases) {
    SCOPED_TRACE(testing::Message() << counts.size() << " entries, largest " << counts[0]);
    TestVocabulary v(counts);
    v.Code();
    ExpectOneTree(v);
    long long cost = 0;
    for (size_t i = 0; i < v.size(); i++) cost += counts[i] * v[i].code_length;
    EXPECT_EQ(cost, OptimalCost(counts));
  }
}

// Counts that do not follow the sort's order (the word vocabulary keeps
// "</s>" first whatever its count), counts as large as a vocabulary file can
// hold, and sums beyond the range of a count still give one valid tree.
TEST(Huffman, UnusualCountsStillGiveOneTree) {
  const long long big = 2'000'000'000'000'000LL;  // above any placeholder count for unbuilt nodes
  const std::vector<std::vector<long long>> cases = {
      {0, 50, 40, 30, 1},
      {3, 9, 2, 1},
      {big, big, 5},
      {big, 3 * big, big, 7},
      {LLONG_MAX, LLONG_MAX, LLONG_MAX / 2, 1},
      {-5, 4, 2, 1},
  };
  for (const std::vector<long long>& counts : cases) {
    SCOPED_TRACE(testing::Message() << "first count " << counts[0] << ", " << counts.size() << " entries");
    TestVocabulary v(counts);
    v.Code();
    ExpectOneTree(v);
  }
}

// Counts that make some paths longer than the 40 code slots: a run of zero
// counts (a vocabulary file read with -min-count 0) chains into a tree as
// deep as the vocabulary is long, and Fibonacci counts (from a large corpus)
// give a tree whose depth grows by one per entry.
std::vector<long long> DeepTreeCounts(int which) {
  if (which == 0) return std::vector<long long>(60, 0);
  std::vector<long long> fib = {1, 1};
  while (fib.size() < 46) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  return std::vector<long long>(fib.rbegin(), fib.rend());
}

TEST(Huffman, PathsBeyondCodeSlotsWithoutHierarchicalSoftmaxGetNoCode) {
  for (int which : {0, 1}) {
    TestVocabulary v(DeepTreeCounts(which), /*hs=*/0);
    v.Code();
    int uncoded = 0;
    for (size_t i = 0; i < v.size(); i++) {
      ASSERT_GE(v[i].code_length, 0);
      ASSERT_LE(v[i].code_length, kHuffmanMaxDepth);
      if (v[i].code_length == 0) uncoded++;
    }
    EXPECT_GT(uncoded, 0);
    // Entries near the root keep their lengths: the most frequent one hangs off it.
    EXPECT_EQ(v[0].code_length, 1);
  }
  TestVocabulary fibonacci(DeepTreeCounts(1), /*hs=*/0);
  fibonacci.Code();
  for (int i = 0; i < kHuffmanMaxDepth; i++) EXPECT_EQ(fibonacci[i].code_length, i + 1) << "entry " << i;
}

// Without hierarchical softmax, the only reader of the codes, the tree is
// built all the same and every entry gets the length of its code, but no
// path nodes or bits. With it the codes lie back to back in one block,
// exactly code_length slots each.
TEST(Huffman, LengthsWhateverHsCodesWithHsOnly) {
  const std::vector<long long> counts = {90, 40, 40, 12, 7, 7, 3, 1, 1, 1};
  TestVocabulary with(counts, /*hs=*/1), without(counts, /*hs=*/0);
  with.Code();
  without.Code();
  ExpectOneTree(with);
  for (size_t i = 0; i < counts.size(); i++) {
    EXPECT_EQ(without[i].code_length, with[i].code_length) << "entry " << i;
    EXPECT_EQ(without[i].path_nodes, nullptr);
    EXPECT_EQ(without[i].code_bits, nullptr);
  }
  for (size_t i = 0; i + 1 < counts.size(); i++) {
    EXPECT_EQ(with[i + 1].path_nodes, with[i].path_nodes + with[i].code_length) << "entry " << i;
    EXPECT_EQ(with[i + 1].code_bits, with[i].code_bits + with[i].code_length) << "entry " << i;
  }
}

TEST(Huffman, PathsBeyondCodeSlotsWithHierarchicalSoftmaxStop) {
  for (int which : {0, 1}) {
    TestVocabulary v(DeepTreeCounts(which), /*hs=*/1);
    std::string message = testing_support::FailureOf([&] { v.Code(); });
    EXPECT_TRUE(std::regex_match(
        message, std::regex("ERROR: the Huffman code of 'e[0-9]+' needs 4[1-9] bits, more than the 40 that "
                            "hierarchical softmax supports\n")))
        << message;
  }
}

// A vocabulary file of zero counts, read with -min-count 0, through a real run.
TEST(HuffmanRun, DeepTreeFromVocabularyFile) {
  std::string dir = MakeTempDir();
  std::string words = "</s> 0\n";
  for (int i = 0; i < 60; i++) words += "w" + std::to_string(i) + " 0\n";
  WriteFile(dir + "/vocab.txt", words);
  WriteFile(dir + "/corpus.txt", "w1 w2 w3\n");
  std::vector<std::string> common = {"-train",   "corpus.txt", "-read-vocab", "vocab.txt", "-min-count", "0",
                                     "-output", "vec.txt",     "-threads",   "1"};
  std::vector<std::string> with_hs = common;
  with_hs.insert(with_hs.end(), {"-hs", "1", "-negative", "0"});
  testing_support::RunResult stopped = RunLumora(with_hs, dir);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.output.find("ERROR: the Huffman code of 'w"), std::string::npos) << stopped.output;
  EXPECT_NE(stopped.output.find("more than the 40 that hierarchical softmax supports\n"), std::string::npos);

  std::vector<std::string> without_hs = common;
  without_hs.insert(without_hs.end(), {"-hs", "0", "-negative", "1"});
  testing_support::RunResult ran = RunLumora(without_hs, dir);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output.find("Huffman"), std::string::npos);
}

}  // namespace

}  // namespace lumora
