#pragma once

#include "vocab/vocab_table.h"

namespace lumora {

// Huffman-codes a sorted vocabulary: every entry gets its code_length. Only
// hierarchical softmax (`hs`) reads the codes, so only with it does every
// entry get its root-first path_nodes (inner-node numbers) and code_bits, in
// the vocabulary's code block; without it they stay null. With hs a code
// longer than kHuffmanMaxDepth fails; without it such an entry gets length 0.
void CreateBinaryTree(Vocabulary& vocabulary, int hs);

}  // namespace lumora
