#pragma once

namespace lumora {

// Huffman-codes a sorted vocabulary: every entry gets its code_length,
// root-first path_nodes (inner-node numbers) and code_bits.
void CreateBinaryTree();
void CreateBinaryTreeSyn();

}  // namespace lumora
