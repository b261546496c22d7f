#pragma once

#include "vocab/vocab_table.h"

namespace lumora {

// Huffman-codes a sorted vocabulary: every entry gets its code_length,
// root-first path_nodes (inner-node numbers) and code_bits. With
// hierarchical softmax (`hs`), a code longer than kHuffmanMaxDepth fails.
void CreateBinaryTree(vocab_entry* entries, long long size, int hs);
inline void CreateBinaryTree(Vocabulary& vocabulary, int hs) {
  CreateBinaryTree(vocabulary.entries, vocabulary.size, hs);
}

}  // namespace lumora
