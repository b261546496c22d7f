#pragma once

// -plot WORD -svg OUT.svg: the word, its senses or synsets and the nearest
// words of each, projected on the first two principal components of those
// points, drawn as a labelled SVG coloured by kind.

#include <string>
#include <vector>

#include "query/session.h"

namespace lumora::query {

struct Projection {
  std::vector<double> x, y;
  double share_x = 0, share_y = 0;  // of the variance, explained by each axis
};

// The first two principal components of the rows (unit vectors of the
// table), through the Gram matrix of the centred points (there are far fewer
// points than dimensions).
Projection ProjectRows(const VectorTable& table, const std::vector<int64_t>& rows);

int RunPlot(Session* session, const std::string& word);

// Writes `bytes` to `path` whole or not at all (a temporary file beside it,
// then a rename); fails with a message naming the file.
void WriteWhole(const std::string& path, const std::string& bytes);

}  // namespace lumora::query
