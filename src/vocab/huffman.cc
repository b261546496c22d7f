#include "vocab/huffman.h"

#include <climits>
#include <cstdlib>

#include "base/error.h"
#include "base/large_array.h"
#include "vocab/vocab_table.h"

namespace lumora {

// Counts from a vocabulary file can be anything a long long holds; a sum that
// would wrap is held at the largest count instead, so the tree stays a tree.
static long long AddCounts(long long a, long long b) {
  long long sum;
  if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? LLONG_MAX : LLONG_MIN;
  return sum;
}

// Two-queue Huffman coding of a sorted vocabulary. Leaves come from the end
// of the array (smallest counts first); inner nodes are queued in the order
// they are built, so their counts never decrease and the smaller of the two
// queue heads is always the global minimum: no search, no heap.
void CreateBinaryTree(Vocabulary& vocabulary, int hs) {
  FreeCodeSlots(vocabulary);
  vocab_entry* entries = vocabulary.entries;
  const long long n = vocabulary.size;
  if (n <= 0) return;
  if (n == 1) {
    // A one-leaf tree has no inner node and so no row of output weights to
    // train: an empty code keeps hierarchical softmax from touching any.
    entries[0].code_length = 0;
    return;
  }

  const long long root = 2 * n - 2;
  // On mappings of their own, which go back to the system whole when freed:
  // from the heap they would stay in the process for the whole run, beside
  // the weight matrices.
  const size_t nodes = static_cast<size_t>(2 * n + 1);
  LargeArray<long long> node_count(nodes), parent_of(nodes), branch_bit(nodes);
  for (long long i = 0; i < n; i++) node_count[i] = entries[i].count;

  long long leaf_cursor = n - 1;
  long long inner_cursor = n;
  for (long long a = 0; a < n - 1; a++) {
    const long long built = n + a;  // inner nodes below this one exist
    long long child[2];
    for (long long& c : child) {
      // On equal counts the inner node goes first. An inner node not built
      // yet is never a candidate (a leaf count may be as large as any
      // placeholder count would be).
      bool take_leaf = leaf_cursor >= 0 &&
                       (inner_cursor >= built || node_count[leaf_cursor] < node_count[inner_cursor]);
      c = take_leaf ? leaf_cursor-- : inner_cursor++;
    }
    node_count[built] = AddCounts(node_count[child[0]], node_count[child[1]]);
    parent_of[child[0]] = built;
    parent_of[child[1]] = built;
    branch_bit[child[1]] = 1;
  }

  // Every parent has a higher number than its children, so depths follow in
  // one sweep from the root down. node_count is no longer needed and holds
  // them.
  LargeArray<long long>& depth = node_count;
  depth[root] = 0;
  for (long long node = root - 1; node >= 0; node--) depth[node] = depth[parent_of[node]] + 1;

  for (long long i = 0; i < n; i++) {
    vocab_entry& entry = entries[i];
    const long long length = depth[i];
    if (length > kHuffmanMaxDepth) {
      // Only hierarchical softmax reads the codes; without it such an entry
      // simply gets none.
      if (hs)
        Fail("the Huffman code of '%s' needs %lld bits, more than the %d that hierarchical softmax "
              "supports",
              entry.text, length, kHuffmanMaxDepth);
      entry.code_length = 0;
    } else {
      entry.code_length = static_cast<signed char>(length);
    }
  }
  if (!hs) return;

  AllocateCodeSlots(vocabulary);
  for (long long i = 0; i < n; i++) {
    vocab_entry& entry = entries[i];
    // Walk up from the leaf, writing the path from its far end: step k of the
    // path leaves node(k) towards node(k+1) with node(k+1)'s branch bit.
    long long node = i;
    for (long long k = entry.code_length - 1; k >= 0; k--) {
      entry.code_bits[k] = static_cast<char>(branch_bit[node]);
      node = parent_of[node];
      entry.path_nodes[k] = static_cast<int>(node - n);
    }
  }
}


}  // namespace lumora
