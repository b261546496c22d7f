#pragma once

// -plot WORD -svg OUT.svg: the word, its senses or synsets and the nearest
// words of each, projected on the first two principal components of those
// points, drawn as a labelled SVG coloured by kind.

#include <string>
#include <string_view>
#include <utility>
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

// The points of the picture: the word first, then its senses or synsets
// (the centres), then the nearest words of each; the lines between them as
// indices into `rows`.
struct PlotPoints {
  std::vector<int64_t> rows;
  size_t centres = 0;  // the word and its senses: rows[0, centres)
  size_t senses = 0;
  std::vector<std::pair<size_t, size_t>> edges;
};

PlotPoints CollectPoints(Session* session, int64_t word_row, const std::string& word);

// Where the projection goes on the page: one scale for both axes, centred
// in the plotting area between the margins.
struct PlotFrame {
  double width = 960, height = 680, left = 70, right = 240, top = 60, bottom = 70;
  double scale = 1, cx = 0, cy = 0;
  double X(const Projection& p, size_t i) const { return left + (width - left - right) / 2 + (p.x[i] - cx) * scale; }
  double Y(const Projection& p, size_t i) const { return top + (height - top - bottom) / 2 - (p.y[i] - cy) * scale; }
};

PlotFrame FitFrame(const Projection& projection);

// The whole SVG document.
std::string PlotSvg(const Session& session, const std::string& word, const PlotPoints& points,
                    const Projection& projection);

// Text fit for XML character data or an attribute: & < > " as entities, and
// every byte that is not part of a character XML 1.0 allows (bytes that are
// not UTF-8, C0 controls but tab, line feed and carriage return, U+FFFE and
// U+FFFF) written as the visible text \xNN.
std::string XmlText(std::string_view text);

int RunPlot(Session* session, const std::string& word);

// Writes `bytes` to `path` whole or not at all (a temporary file beside it,
// then a rename); fails with a message naming the file.
void WriteWhole(const std::string& path, const std::string& bytes);

}  // namespace lumora::query
