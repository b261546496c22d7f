#include "query/plot.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/result_file.h"
#include "query/simd.h"

namespace lumora::query {

namespace {

// The leading eigenvector and eigenvalue of the symmetric matrix g (n x n),
// by power iteration from a fixed start, so that a picture is reproducible.
double LeadingEigen(const std::vector<double>& g, int n, std::vector<double>* u) {
  u->assign(n, 0);
  for (int i = 0; i < n; i++) (*u)[i] = 1.0 + 0.01 * i;
  double lambda = 0;
  std::vector<double> next(n);
  for (int iter = 0; iter < 500; iter++) {
    for (int i = 0; i < n; i++) {
      double s = 0;
      for (int j = 0; j < n; j++) s += g[i * n + j] * (*u)[j];
      next[i] = s;
    }
    double norm = 0;
    for (double v : next) norm += v * v;
    norm = std::sqrt(norm);
    if (norm < 1e-300) {
      std::fill(u->begin(), u->end(), 0.0);
      return 0;
    }
    for (int i = 0; i < n; i++) next[i] /= norm;
    double change = 0;
    for (int i = 0; i < n; i++) change += std::fabs(next[i] - (*u)[i]);
    u->swap(next);
    lambda = norm;
    if (change < 1e-12) break;
  }
  // A fixed sign: the largest component is positive.
  int biggest = 0;
  for (int i = 1; i < n; i++) {
    if (std::fabs((*u)[i]) > std::fabs((*u)[biggest])) biggest = i;
  }
  if ((*u)[biggest] < 0) {
    for (double& v : *u) v = -v;
  }
  return lambda;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* KindColour(RowKind kind) {
  switch (kind) {
    case RowKind::kWord: return "#1f5fa6";
    case RowKind::kSynset: return "#c0392b";
    case RowKind::kSense: return "#1e8449";
  }
  return "#000000";
}

// A short label: the name, and for a WordNet id the start of its gloss.
std::string Label(const Session& s, int64_t row) {
  std::string name(s.table.Name(row));
  RowKind kind = s.table.kinds[row];
  SynsetLabel label;
  if (kind != RowKind::kWord && LookupSynset(s.wordnet, SynsetIdOf(name, kind), &label)) {
    std::string gloss = label.gloss.substr(0, label.gloss.find(';'));
    if (gloss.size() > 30) gloss = gloss.substr(0, 28) + "...";
    if (kind == RowKind::kSynset && !label.lemmas.empty()) name = label.lemmas[0] + " (" + name + ")";
    name += ": " + gloss;
  }
  return name;
}

struct Box {
  double x0, y0, x1, y1;
  bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct Placement {
  Box box;
  bool anchor_end = false;  // the text ends at box.x1
  bool leader = false;      // far enough from its point to need a line to it
};

// The first free spot for a label of w x h next to the point (x, y), kept
// between `low` and `high`.
Placement PlaceLabel(double x, double y, double w, double h, const std::vector<Box>& placed, double low,
                     double high) {
  Placement first;
  bool have_first = false;
  for (int ring = 0; ring < 12; ring++) {
    double dy = ring == 0 ? 0 : (ring % 2 ? 1 : -1) * h * ((ring + 1) / 2);
    for (int side = 0; side < 2; side++) {
      Placement p;
      p.anchor_end = side == 1;
      double x0 = p.anchor_end ? x - 10 - w : x + 10;
      p.box = {x0, y + dy - h / 2 - 1, x0 + w, y + dy + h / 2 - 1};
      if (p.box.x0 < low || p.box.x1 > high) continue;
      p.leader = ring > 1;
      if (!have_first) {
        first = p;
        have_first = true;
      }
      bool free = true;
      for (const Box& b : placed) free = free && !p.box.Overlaps(b);
      if (free) return p;
    }
  }
  if (!have_first) first.box = {x + 10, y - h / 2, x + 10 + w, y + h / 2};
  return first;
}

}  // namespace

Projection ProjectRows(const VectorTable& table, const std::vector<int64_t>& rows) {
  const int n = static_cast<int>(rows.size());
  Projection p;
  p.x.assign(n, 0);
  p.y.assign(n, 0);
  if (n == 0) return p;
  std::vector<double> mean(table.dim, 0);
  for (int64_t r : rows) {
    for (int i = 0; i < table.dim; i++) mean[i] += table.Row(r)[i];
  }
  for (double& m : mean) m /= n;
  std::vector<double> g(static_cast<size_t>(n) * n, 0);
  for (int a = 0; a < n; a++) {
    for (int b = a; b < n; b++) {
      double s = 0;
      for (int i = 0; i < table.dim; i++) {
        s += (table.Row(rows[a])[i] - mean[i]) * (table.Row(rows[b])[i] - mean[i]);
      }
      g[a * n + b] = g[b * n + a] = s;
    }
  }
  double trace = 0;
  for (int i = 0; i < n; i++) trace += g[i * n + i];
  std::vector<double> u1, u2;
  double l1 = LeadingEigen(g, n, &u1);
  for (int a = 0; a < n; a++) {
    for (int b = 0; b < n; b++) g[a * n + b] -= l1 * u1[a] * u1[b];
  }
  double l2 = LeadingEigen(g, n, &u2);
  for (int i = 0; i < n; i++) {
    p.x[i] = std::sqrt(std::max(l1, 0.0)) * u1[i];
    p.y[i] = std::sqrt(std::max(l2, 0.0)) * u2[i];
  }
  if (trace > 0) {
    p.share_x = l1 / trace;
    p.share_y = l2 / trace;
  }
  return p;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  ResultFile out;
  bool ok = OpenResultFile(&out, path.c_str()) && fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size() &&
            CommitResultFile(&out);
  // An unfinished file is removed when `out` goes.
  if (!ok) Fail("lumora-query: cannot write %s: %s\n", path.c_str(), strerror(errno));
}

int RunPlot(Session* s, const std::string& word) {
  int64_t word_row = FindWord(s->table, word);
  if (word_row < 0) {
    fprintf(s->err, "lumora-query: unknown word '%s'\n", word.c_str());
    return 1;
  }
  if (s->table.zero[word_row]) {
    fprintf(s->err, "lumora-query: '%s' has a zero vector\n", word.c_str());
    return 1;
  }
  // The points: the word, its senses, and the nearest words of each.
  std::vector<int64_t> senses = SensesOfWord(s->table, s->relations, &s->wordnet, word);
  senses.erase(std::remove_if(senses.begin(), senses.end(), [&](int64_t r) { return s->table.zero[r] != 0; }),
               senses.end());
  std::vector<int64_t> centres{word_row};
  centres.insert(centres.end(), senses.begin(), senses.end());
  const size_t stride = static_cast<size_t>(s->table.stride);
  auto vectors = AllocateFloats(stride * centres.size());
  std::vector<RowFilter> filters;
  std::vector<int64_t> own = OwnRows(s->table, s->relations, &s->wordnet, word_row);
  for (size_t i = 0; i < centres.size(); i++) {
    memcpy(vectors.get() + i * stride, s->table.Row(centres[i]), stride * sizeof(float));
    RowFilter f;
    f.kinds = KindBit(RowKind::kWord);
    f.excluded = own;
    filters.push_back(f);
  }
  const int per_centre = senses.empty() ? std::min(s->options.k, 20) : 5;
  auto nearest = TopKBatch(s->table, vectors.get(), static_cast<int>(centres.size()), per_centre, filters);
  std::vector<int64_t> points = centres;
  std::vector<std::pair<size_t, size_t>> edges;  // point indices
  for (size_t c = 0; c < centres.size(); c++) {
    if (c > 0) edges.push_back({0, c});
    for (const Candidate& n : nearest[c]) {
      auto it = std::find(points.begin(), points.end(), n.row);
      size_t index = static_cast<size_t>(it - points.begin());
      if (it == points.end()) points.push_back(n.row);
      edges.push_back({c, index});
    }
  }
  Projection p = ProjectRows(s->table, points);

  // One scale for both axes, so that distances in the picture are honest.
  const double width = 960, height = 680, left = 70, right = 240, top = 60, bottom = 70;
  double min_x = *std::min_element(p.x.begin(), p.x.end()), max_x = *std::max_element(p.x.begin(), p.x.end());
  double min_y = *std::min_element(p.y.begin(), p.y.end()), max_y = *std::max_element(p.y.begin(), p.y.end());
  double span = std::max({max_x - min_x, (max_y - min_y) * (width - left - right) / (height - top - bottom), 1e-9});
  double scale = (width - left - right) / span;
  double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
  auto px = [&](size_t i) { return left + (width - left - right) / 2 + (p.x[i] - cx) * scale; };
  auto py = [&](size_t i) { return top + (height - top - bottom) / 2 - (p.y[i] - cy) * scale; };

  std::string svg;
  char buffer[512];
  snprintf(buffer, sizeof buffer,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
           "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
           width, height, width, height);
  svg += buffer;
  svg += "<text x=\"" + std::to_string(static_cast<int>(left)) + "\" y=\"32\" font-size=\"18\" font-weight=\"bold\">" +
         Escape(word) + ": senses and nearest words</text>\n";
  snprintf(buffer, sizeof buffer,
           "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"middle\" fill=\"#444\">"
           "first principal component (%.0f%% of the variance)</text>\n"
           "<text x=\"22\" y=\"%.0f\" font-size=\"13\" text-anchor=\"middle\" fill=\"#444\" "
           "transform=\"rotate(-90 22 %.0f)\">second principal component (%.0f%%)</text>\n",
           left + (width - left - right) / 2, height - 24, 100 * p.share_x, top + (height - top - bottom) / 2,
           top + (height - top - bottom) / 2, 100 * p.share_y);
  svg += buffer;
  snprintf(buffer, sizeof buffer,
           "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n",
           left - 30, top - 20, width - left - right + 60, height - top - bottom + 40);
  svg += buffer;
  for (const auto& [a, b] : edges) {
    snprintf(buffer, sizeof buffer,
             "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1\"%s/>\n", px(a),
             py(a), px(b), py(b), a == 0 ? "#9ab" : "#bbb", a == 0 && b < centres.size() ? " stroke-dasharray=\"4 3\"" : "");
    svg += buffer;
  }
  for (size_t i = 0; i < points.size(); i++) {
    RowKind kind = s->table.kinds[points[i]];
    snprintf(buffer, sizeof buffer,
             "<circle class=\"point\" cx=\"%.1f\" cy=\"%.1f\" r=\"%d\" fill=\"%s\" stroke=\"white\" stroke-width=\"1\"/>\n",
             px(i), py(i), i == 0 ? 9 : 6, KindColour(kind));
    svg += buffer;
  }
  // Labels placed one by one where they overlap none placed before: beside
  // the point, else above or below it, else further off with a leader line.
  std::vector<Box> placed;
  for (size_t i = 0; i < points.size(); i++) {
    RowKind kind = s->table.kinds[points[i]];
    std::string text = Label(*s, points[i]);
    const int font = i < centres.size() ? 13 : 12;
    const double w = 0.6 * font * static_cast<double>(text.size()), h = font + 2;
    Placement best = PlaceLabel(px(i), py(i), w, h, placed, left - 30, width - right + 30);
    placed.push_back(best.box);
    if (best.leader) {
      snprintf(buffer, sizeof buffer,
               "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\" stroke-width=\"0.8\"/>\n",
               px(i), py(i), best.anchor_end ? best.box.x1 : best.box.x0, (best.box.y0 + best.box.y1) / 2);
      svg += buffer;
    }
    snprintf(buffer, sizeof buffer, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%d\"%s%s fill=\"%s\">",
             best.anchor_end ? best.box.x1 : best.box.x0, best.box.y1 - 3, font,
             best.anchor_end ? " text-anchor=\"end\"" : "", i == 0 ? " font-weight=\"bold\"" : "",
             i < centres.size() ? KindColour(kind) : "#222");
    svg += buffer;
    svg += Escape(text) + "</text>\n";
  }
  // The legend: one entry per kind shown.
  double legend_y = top;
  for (RowKind kind : {RowKind::kWord, RowKind::kSynset, RowKind::kSense}) {
    bool shown = false;
    for (int64_t r : points) shown = shown || s->table.kinds[r] == kind;
    if (!shown) continue;
    snprintf(buffer, sizeof buffer,
             "<circle class=\"legend\" cx=\"%.0f\" cy=\"%.0f\" r=\"6\" fill=\"%s\"/>"
             "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\">%s</text>\n",
             width - right + 50, legend_y, KindColour(kind), width - right + 62, legend_y + 4, KindName(kind));
    svg += buffer;
    legend_y += 22;
  }
  svg += "</svg>\n";
  WriteWhole(s->options.svg, svg);
  fprintf(s->out, "%s: %zu points (%zu senses or synsets)\n", s->options.svg.c_str(), points.size(), senses.size());
  return 0;
}

}  // namespace lumora::query
