#include "vocab/huffman.h"

// Placeholder until the coding lands.
void CreateBinaryTree() {}
void CreateBinaryTreeSyn() {}
