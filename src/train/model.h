#pragma once

namespace lumora {

// The six weight matrices and the sigmoid table.
//
// Each matrix is row-major with rows of `layer1_stride` floats: the
// `layer1_size` values of the row, then zero padding up to a multiple of 4 so
// that every row starts on a 16-byte block (the training loop reads and writes
// whole blocks). The padding is never written out.

constexpr int SIGMOID_TABLE_SIZE = 1000;
constexpr int SIGMOID_BOUND = 6;
constexpr int SIGMOID_INDEX_SCALE = SIGMOID_TABLE_SIZE / SIGMOID_BOUND / 2;  // 83, not 83.33
constexpr int MATRIX_BLOCK_FLOATS = 4;

extern long long layer1_stride;
extern float* syn0;
extern float* syn1;
extern float* syn1neg;
extern float* syn0conc;
extern float* syn1conc;
extern float* syn1negconc;
extern float* expTable;

// Floats per row for a vector length.
inline long long RowStride(long long length) {
  return (length + MATRIX_BLOCK_FLOATS - 1) / MATRIX_BLOCK_FLOATS * MATRIX_BLOCK_FLOATS;
}

// Allocates and fills expTable.
void InitExpTable();

// Zero-filled matrix of `rows` rows of layer1_stride floats, 128-byte
// aligned, on huge pages where the kernel grants them.
float* AllocateMatrix(long long rows);

// Allocates the matrices the settings ask for, fills the input matrices from
// the generator seeded with 1 and builds both Huffman codes.
void InitNet();

}  // namespace lumora
