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
#include "query/suggestions.h"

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

// The area labels stay in: the frame drawn around the points, which keeps
// them off the legend beside it.
struct Bounds {
  double x0, y0, x1, y1;
  bool Holds(const Box& b) const { return b.x0 >= x0 && b.x1 <= x1 && b.y0 >= y0 && b.y1 <= y1; }
};

// The frame around the plotting area, with room for the labels of the
// points at its edges.
Bounds FrameOf(const PlotFrame& f) {
  return {f.left - 30, f.top - 20, f.width - f.right + 30, f.height - f.bottom + 20};
}

// The first free spot for a label of w x h next to the point (x, y) within
// `bounds`: beside it, else above or below it. With none free, the first
// spot within the bounds; with none at all (a point in a corner), the spot
// beside it moved into them.
Placement PlaceLabel(double x, double y, double w, double h, const std::vector<Box>& placed, const Bounds& bounds) {
  Placement first;
  bool have_first = false;
  for (int ring = 0; ring < 12; ring++) {
    double dy = ring == 0 ? 0 : (ring % 2 ? 1 : -1) * h * ((ring + 1) / 2);
    for (int side = 0; side < 2; side++) {
      Placement p;
      p.anchor_end = side == 1;
      double x0 = p.anchor_end ? x - 10 - w : x + 10;
      p.box = {x0, y + dy - h / 2 - 1, x0 + w, y + dy + h / 2 - 1};
      if (!bounds.Holds(p.box)) continue;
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
  if (!have_first) {
    double x0 = std::clamp(x + 10, bounds.x0, std::max(bounds.x0, bounds.x1 - w));
    double y0 = std::clamp(y - h / 2 - 1, bounds.y0, std::max(bounds.y0, bounds.y1 - h));
    first.box = {x0, y0, x0 + w, y0 + h};
    first.leader = true;
  }
  return first;
}

// The characters a reader sees of XML text: an entity is one, and so is
// each UTF-8 character (a byte shown as \xNN is already four).
size_t DrawnLength(std::string_view xml) {
  size_t n = 0;
  for (size_t i = 0; i < xml.size(); i++) {
    unsigned char c = static_cast<unsigned char>(xml[i]);
    if (c == '&') {
      size_t end = xml.find(';', i);
      if (end != std::string_view::npos) i = end;
    } else if ((c & 0xc0) == 0x80) {
      continue;
    }
    n++;
  }
  return n;
}

// `text` cut (at a character's start) so that its drawing is at most
// `chars` characters wide, "..." marking the cut.
std::string FitLabel(const std::string& text, size_t chars) {
  if (DrawnLength(XmlText(text)) <= chars) return text;
  // No character is drawn narrower than its bytes over four.
  std::string cut = text.substr(0, 4 * chars);
  while (!cut.empty() && DrawnLength(XmlText(cut)) + 3 > chars) {
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xc0) == 0x80) cut.pop_back();
    // A lead byte whose continuation went is a fragment: it goes too.
    if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xc0) cut.pop_back();
  }
  return cut + "...";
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

namespace {

// The length of the XML character that starts text[at] (UTF-8), or 0 when
// the bytes there are not UTF-8 or not a character XML 1.0 allows: C0
// controls but tab, line feed and carriage return; U+FFFE and U+FFFF.
size_t XmlCharLength(std::string_view text, size_t at) {
  unsigned value;
  size_t length = DecodeUtf8(text, at, &value);
  if (length == 0) return 0;
  if (value < 0x20) return value == '\t' || value == '\n' || value == '\r' ? 1 : 0;
  if (value == 0xfffe || value == 0xffff) return 0;
  return length;
}

}  // namespace

std::string XmlText(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t length = XmlCharLength(text, at);
    if (length == 0) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += hex;
      at++;
      continue;
    }
    switch (text[at]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

PlotPoints CollectPoints(Session* s, int64_t word_row, const std::string& word) {
  PlotPoints points;
  std::vector<int64_t> senses = SensesOfWord(s->table, s->relations, &s->wordnet, word);
  senses.erase(std::remove_if(senses.begin(), senses.end(), [&](int64_t r) { return s->table.zero[r] != 0; }),
               senses.end());
  points.senses = senses.size();
  points.rows = {word_row};
  points.rows.insert(points.rows.end(), senses.begin(), senses.end());
  points.centres = points.rows.size();
  // The nearest words of every centre in one product; the word's own rows
  // are what is the same, not what is near.
  const size_t stride = static_cast<size_t>(s->table.stride);
  auto vectors = AllocateFloats(stride * points.centres);
  std::vector<RowFilter> filters;
  std::vector<int64_t> own = OwnRows(s->table, s->relations, &s->wordnet, word_row);
  for (size_t i = 0; i < points.centres; i++) {
    memcpy(vectors.get() + i * stride, s->table.Row(points.rows[i]), stride * sizeof(float));
    RowFilter f;
    f.kinds = KindBit(RowKind::kWord);
    f.excluded = own;
    filters.push_back(f);
  }
  const int per_centre = senses.empty() ? std::min(s->options.k, 20) : 5;
  auto nearest = TopKBatch(s->table, vectors.get(), static_cast<int>(points.centres), per_centre, filters);
  for (size_t c = 0; c < points.centres; c++) {
    if (c > 0) points.edges.push_back({0, c});
    for (const Candidate& n : nearest[c]) {
      auto it = std::find(points.rows.begin(), points.rows.end(), n.row);
      size_t index = static_cast<size_t>(it - points.rows.begin());
      if (it == points.rows.end()) points.rows.push_back(n.row);
      points.edges.push_back({c, index});
    }
  }
  return points;
}

PlotFrame FitFrame(const Projection& p) {
  // One scale for both axes, so that distances in the picture are honest.
  PlotFrame f;
  const double plot_width = f.width - f.left - f.right, plot_height = f.height - f.top - f.bottom;
  double min_x = *std::min_element(p.x.begin(), p.x.end()), max_x = *std::max_element(p.x.begin(), p.x.end());
  double min_y = *std::min_element(p.y.begin(), p.y.end()), max_y = *std::max_element(p.y.begin(), p.y.end());
  double span = std::max({max_x - min_x, (max_y - min_y) * plot_width / plot_height, 1e-9});
  f.scale = plot_width / span;
  f.cx = (min_x + max_x) / 2;
  f.cy = (min_y + max_y) / 2;
  return f;
}

namespace {

// The XML declaration, the title, the axis captions and the frame.
std::string SvgHead(const PlotFrame& f, const std::string& word, const Projection& p) {
  std::string svg;
  char buffer[512];
  snprintf(buffer, sizeof buffer,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
           "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
           f.width, f.height, f.width, f.height);
  svg += buffer;
  svg += "<text x=\"" + std::to_string(static_cast<int>(f.left)) +
         "\" y=\"32\" font-size=\"18\" font-weight=\"bold\">" + XmlText(word) + ": senses and nearest words</text>\n";
  const double middle_x = f.left + (f.width - f.left - f.right) / 2, middle_y = f.top + (f.height - f.top - f.bottom) / 2;
  snprintf(buffer, sizeof buffer,
           "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"middle\" fill=\"#444\">"
           "first principal component (%.0f%% of the variance)</text>\n"
           "<text x=\"22\" y=\"%.0f\" font-size=\"13\" text-anchor=\"middle\" fill=\"#444\" "
           "transform=\"rotate(-90 22 %.0f)\">second principal component (%.0f%%)</text>\n",
           middle_x, f.height - 24, 100 * p.share_x, middle_y, middle_y, 100 * p.share_y);
  svg += buffer;
  const Bounds frame = FrameOf(f);
  snprintf(buffer, sizeof buffer,
           "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n",
           frame.x0, frame.y0, frame.x1 - frame.x0, frame.y1 - frame.y0);
  svg += buffer;
  return svg;
}

// The lines from the word to its senses (dashed) and from each centre to
// its nearest words, under the points.
std::string SvgEdges(const PlotFrame& f, const PlotPoints& points, const Projection& p) {
  std::string svg;
  char buffer[256];
  for (const auto& [a, b] : points.edges) {
    snprintf(buffer, sizeof buffer,
             "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1\"%s/>\n",
             f.X(p, a), f.Y(p, a), f.X(p, b), f.Y(p, b), a == 0 ? "#9ab" : "#bbb",
             a == 0 && b < points.centres ? " stroke-dasharray=\"4 3\"" : "");
    svg += buffer;
  }
  return svg;
}

std::string SvgPoints(const Session& s, const PlotFrame& f, const PlotPoints& points, const Projection& p) {
  std::string svg;
  char buffer[256];
  for (size_t i = 0; i < points.rows.size(); i++) {
    snprintf(buffer, sizeof buffer,
             "<circle class=\"point\" cx=\"%.1f\" cy=\"%.1f\" r=\"%d\" fill=\"%s\" stroke=\"white\" stroke-width=\"1\"/>\n",
             f.X(p, i), f.Y(p, i), i == 0 ? 9 : 6, KindColour(s.table.kinds[points.rows[i]]));
    svg += buffer;
  }
  return svg;
}

// Labels placed one by one where they overlap none placed before: beside
// the point, else above or below it, else further off with a leader line.
std::string SvgLabels(const Session& s, const PlotFrame& f, const PlotPoints& points, const Projection& p) {
  std::string svg;
  char buffer[256];
  std::vector<Box> placed;
  for (size_t i = 0; i < points.rows.size(); i++) {
    RowKind kind = s.table.kinds[points.rows[i]];
    const int font = i < points.centres ? 13 : 12;
    const double em = 0.6 * font;  // a generous width of one character
    const Bounds bounds = FrameOf(f);
    std::string text = FitLabel(Label(s, points.rows[i]), static_cast<size_t>((bounds.x1 - bounds.x0 - 20) / em));
    const double w = em * static_cast<double>(DrawnLength(XmlText(text))), h = font + 2;
    Placement best = PlaceLabel(f.X(p, i), f.Y(p, i), w, h, placed, bounds);
    placed.push_back(best.box);
    if (best.leader) {
      snprintf(buffer, sizeof buffer,
               "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\" stroke-width=\"0.8\"/>\n",
               f.X(p, i), f.Y(p, i), best.anchor_end ? best.box.x1 : best.box.x0, (best.box.y0 + best.box.y1) / 2);
      svg += buffer;
    }
    snprintf(buffer, sizeof buffer, "<text class=\"label\" x=\"%.1f\" y=\"%.1f\" font-size=\"%d\"%s%s fill=\"%s\">",
             best.anchor_end ? best.box.x1 : best.box.x0, best.box.y1 - 3, font,
             best.anchor_end ? " text-anchor=\"end\"" : "", i == 0 ? " font-weight=\"bold\"" : "",
             i < points.centres ? KindColour(kind) : "#222");
    svg += buffer;
    svg += XmlText(text) + "</text>\n";
  }
  return svg;
}

// One entry per kind shown.
std::string SvgLegend(const Session& s, const PlotFrame& f, const PlotPoints& points) {
  std::string svg;
  char buffer[256];
  double legend_y = f.top;
  for (RowKind kind : {RowKind::kWord, RowKind::kSynset, RowKind::kSense}) {
    bool shown = false;
    for (int64_t r : points.rows) shown = shown || s.table.kinds[r] == kind;
    if (!shown) continue;
    snprintf(buffer, sizeof buffer,
             "<circle class=\"legend\" cx=\"%.0f\" cy=\"%.0f\" r=\"6\" fill=\"%s\"/>"
             "<text class=\"legend\" x=\"%.0f\" y=\"%.0f\" font-size=\"13\">%s</text>\n",
             f.width - f.right + 50, legend_y, KindColour(kind), f.width - f.right + 62, legend_y + 4, KindName(kind));
    svg += buffer;
    legend_y += 22;
  }
  return svg;
}

}  // namespace

std::string PlotSvg(const Session& s, const std::string& word, const PlotPoints& points, const Projection& p) {
  PlotFrame f = FitFrame(p);
  return SvgHead(f, word, p) + SvgEdges(f, points, p) + SvgPoints(s, f, points, p) + SvgLabels(s, f, points, p) +
         SvgLegend(s, f, points) + "</svg>\n";
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  ResultFile out;
  bool ok = OpenResultFile(&out, path.c_str()) && fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size() &&
            CommitResultFile(&out);
  // An unfinished file is removed when `out` goes.
  if (!ok) Fail("cannot write %s: %s", path.c_str(), strerror(errno));
}

int RunPlot(Session* s, const std::string& word) {
  int64_t word_row = FindWord(s->table, word);
  if (word_row < 0) {
    Fail("unknown word '%s'%s", Printable(word).c_str(),
         SuggestionFor(s->table, word, true, KindBit(RowKind::kWord)).c_str());
  }
  if (s->table.zero[word_row]) Fail("'%s' has a zero vector", Printable(word).c_str());
  PlotPoints points = CollectPoints(s, word_row, word);
  Projection p = ProjectRows(s->table, points.rows);
  WriteWhole(s->options.svg, PlotSvg(*s, word, points, p));
  fprintf(s->out, "%s: %zu points (%zu senses or synsets)\n", s->options.svg.c_str(), points.rows.size(),
          points.senses);
  return 0;
}

}  // namespace lumora::query
