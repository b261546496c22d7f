#include "annotate/context_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "base/file_checks.h"

namespace lumora::annotate {

namespace {

bool LooksLikeSynsetId(std::string_view name) {
  return name.size() == size_t(kSynsetIdLength) && name.starts_with("wn:");
}

// Appends row r's values as a zero-padded row of `stride` floats; false when
// one of them is not finite (a run that diverged), which would decide every
// score it enters.
bool CopyRow(const VectorRows& rows, int64_t r, int stride, std::vector<float>* out) {
  size_t at = out->size();
  out->resize(at + stride, 0.0f);
  memcpy(out->data() + at, rows.RowBytes(r), size_t(rows.dim) * sizeof(float));
  return std::all_of(out->begin() + at, out->end(), [](float x) { return std::isfinite(x); });
}

float Dot(const float* a, const float* b, int stride) {
  float lanes[kContextLanes] = {};
  for (int j = 0; j < stride; j += kContextLanes)
    for (int k = 0; k < kContextLanes; ++k) lanes[k] += a[j + k] * b[j + k];
  float sum = 0;
  for (float x : lanes) sum += x;
  return sum;
}

double LogSigmoid(double x) { return x >= 0 ? -std::log1p(std::exp(-x)) : x - std::log1p(std::exp(x)); }

uint64_t ListKey(Candidates candidates) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the synsets
  for (const Candidate& c : candidates) h = (h ^ c.synset) * 1099511628211ull;
  return h;
}

uint64_t CandidateKey(uint64_t list, size_t i) {
  uint64_t key = list + (i + 1) * 0x9E3779B97F4A7C15ull;
  return key ? key : 1;  // 0 marks a free slot
}

// Candidate i's sum in `sums` (i == the list's size: the list's count).
double SumOf(const SenseSums& sums, uint64_t list, size_t i) {
  auto found = sums.find(CandidateKey(list, i));
  return found == sums.end() ? 0.0 : found->second / kSenseSumOne;
}

void AddLocal(ContextBuffers* buffers, uint64_t key, uint64_t value) {
  std::vector<std::pair<uint64_t, uint64_t>>& local = buffers->local;
  if (buffers->local_used * 2 >= local.size()) {
    FlushSums(buffers);
    if (local.empty()) local.assign(size_t(1) << 16, {0, 0});
  }
  size_t mask = local.size() - 1;
  size_t at = (key ^ (key >> 29)) & mask;
  while (local[at].first != 0 && local[at].first != key) at = (at + 1) & mask;
  if (local[at].first == 0) {
    local[at].first = key;
    ++buffers->local_used;
  }
  local[at].second += value;
}

}  // namespace

void LoadContextModel(const WordNet& wn, const std::string& vectors_path, const std::string& output_rows_path,
                      ContextModel* model) {
  std::shared_ptr<VectorRows> in, out;
  if (SameFile(vectors_path, output_rows_path))
    Fail("-vectors %s and -output-rows %s are the same file: give a run's -output and its -save-output",
         Printable(vectors_path).c_str(), Printable(output_rows_path).c_str());
  try {
    in = LoadVectorRows(vectors_path);
  } catch (const Error& error) {
    Fail("-vectors: %s", error.what());
  }
  try {
    out = LoadVectorRows(output_rows_path);
  } catch (const Error& error) {
    Fail("-output-rows: %s", error.what());
  }
  if (in->rows != out->rows || in->dim != out->dim || in->name_bytes != out->name_bytes ||
      in->name_starts != out->name_starts)
    Fail("-output-rows %s (%lld rows of %lld values) does not match -vectors %s (%lld rows of %lld): "
         "both files must come from one lumora run (-output and -save-output)",
         Printable(output_rows_path).c_str(), (long long)out->rows, (long long)out->dim,
         Printable(vectors_path).c_str(), (long long)in->rows, (long long)in->dim);
  std::unordered_map<std::string_view, uint32_t> synset_of;
  synset_of.reserve(wn.synsets.size());
  for (uint32_t s = 0; s < wn.synsets.size(); ++s)
    synset_of.emplace(std::string_view(wn.synsets[s].id, kSynsetIdLength), s);

  model->dim = int(in->dim);
  model->stride = (model->dim + kContextLanes - 1) / kContextLanes * kContextLanes;
  model->word_index.clear();
  model->word_rows.clear();
  model->synset_rows.clear();
  model->synset_row.assign(wn.synsets.size(), -1);
  int32_t words = 0, synsets = 0;
  auto not_finite = [](const char* option, const std::string& path, std::string_view name) {
    Fail("%s %s: the row of %s holds a value that is not a finite number", option, Printable(path).c_str(),
         Printable(std::string(name)).c_str());
  };
  for (int64_t r = 0; r < in->rows; ++r) {
    std::string_view name = in->Name(r);
    if (LooksLikeSynsetId(name)) {
      auto found = synset_of.find(name);
      if (found == synset_of.end() || model->synset_row[found->second] >= 0) continue;
      model->synset_row[found->second] = synsets++;
      if (!CopyRow(*out, r, model->stride, &model->synset_rows)) not_finite("-output-rows", output_rows_path, name);
    } else if (model->word_index.emplace(name, words).second) {
      ++words;
      if (!CopyRow(*in, r, model->stride, &model->word_rows)) not_finite("-vectors", vectors_path, name);
    }
  }
  if (synsets == 0)
    Fail("-output-rows %s has no row of a WordNet synset: train lumora on an annotated corpus",
         Printable(output_rows_path).c_str());
  model->vectors = std::move(in);
}

uint64_t SenseSumKey(Candidates candidates, size_t i) { return CandidateKey(ListKey(candidates), i); }

ContextBuffers::~ContextBuffers() { FlushSums(this); }

void FlushSums(ContextBuffers* buffers) {
  if (buffers->local_used == 0) return;
  if (buffers->tally) {
    std::lock_guard lock(buffers->tally->mutex);
    for (auto& [key, sum] : buffers->local)
      if (key) buffers->tally->sums[key] += sum;
  }
  std::fill(buffers->local.begin(), buffers->local.end(), std::pair<uint64_t, uint64_t>{0, 0});
  buffers->local_used = 0;
}

void LogPriors(const ContextScoring& scoring, Candidates c, std::vector<double>* out) {
  out->resize(c.size());
  double total = 0;
  for (const Candidate& x : c) total += x.tag_count + 1.0;
  for (size_t i = 0; i < c.size(); ++i) (*out)[i] = (c[i].tag_count + 1.0) / total;
  const bool votes = scoring.input_votes && scoring.reference_votes;
  const uint64_t list = scoring.sums || votes ? ListKey(c) : 0;
  if (scoring.sums) {
    double seen = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      double sum = SumOf(*scoring.sums, list, i);
      seen += sum;
      (*out)[i] = scoring.adapt_weight * (*out)[i] + sum;
    }
    for (double& p : *out) p /= scoring.adapt_weight + seen;
  }
  for (double& p : *out) p = std::log(p);
  if (votes) {
    const SenseSums &in = *scoring.input_votes, &ref = *scoring.reference_votes;
    double k = double(c.size());
    double n_in = SumOf(in, list, c.size()), n_ref = SumOf(ref, list, c.size());
    double top = -INFINITY;
    for (size_t i = 0; i < c.size(); ++i) {
      double shift = std::log((SumOf(in, list, i) + 1) / (n_in + k)) - std::log((SumOf(ref, list, i) + 1) / (n_ref + k));
      (*out)[i] += scoring.reference_weight * shift;
      top = std::max(top, (*out)[i]);
    }
    double total = 0;
    for (double p : *out) total += std::exp(p - top);
    for (double& p : *out) p -= top + std::log(total);
  }
}

void ContextScores(const ContextModel& model, Candidates c, const std::vector<int32_t>& context,
                   std::vector<double>* out) {
  out->assign(c.size(), 0.0);
  size_t words = 0;
  for (int32_t w : context) words += w >= 0;
  if (words == 0) return;
  double trained_sum = 0;
  size_t trained = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    int32_t row = model.synset_row[c[i].synset];
    if (row < 0) continue;
    const float* target = model.synset_rows.data() + size_t(row) * model.stride;
    double sum = 0;
    for (int32_t w : context)
      if (w >= 0) sum += LogSigmoid(Dot(target, model.word_rows.data() + size_t(w) * model.stride, model.stride));
    (*out)[i] = sum / words;
    trained_sum += (*out)[i];
    ++trained;
  }
  if (trained == 0) return;
  // Neither preferred nor penalised: the model cannot tell.
  for (size_t i = 0; i < c.size(); ++i)
    if (model.synset_row[c[i].synset] < 0) (*out)[i] = trained_sum / trained;
}

void ReorderByContext(const ContextScoring& scoring, int window, AnnotatorScratch* scratch) {
  LineBuffers& line = scratch->line;
  std::vector<Candidates>& units = line.candidates;
  bool ambiguous = false;
  for (Candidates c : units) ambiguous |= c.size() > 1;
  if (!ambiguous) return;
  if (!scratch->context) scratch->context = std::make_shared<ContextBuffers>();
  ContextBuffers& b = *scratch->context;
  b.tally = scoring.tally;
  const ContextModel& model = *scoring.model;

  // Each token's word row: its core in lower case, as the corpora are written.
  // Closed-class words (the list -stopwords leaves unannotated) stand beside
  // every sense alike: they only dilute the mean, and left out of it they
  // raise the examples' tuning half by half a point.
  b.rows.assign(line.tokens.size(), -1);
  for (size_t t = 0; t < line.tokens.size(); ++t) {
    std::string_view core = line.tokens[t].core;
    if (core.empty() || line.tokens[t].pass_through) continue;
    if (line.tokens[t].info && line.tokens[t].info->stopword) continue;
    b.lower.assign(core);
    for (char& ch : b.lower)
      if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
    auto found = model.word_index.find(b.lower);
    if (found != model.word_index.end()) b.rows[t] = found->second;
  }

  CopyLists(units, &b.reordered);
  size_t at = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    Candidates c = units[u];
    size_t here = at;
    at += c.size();
    if (c.size() < 2) continue;
    const Unit& unit = line.units[u];
    size_t first = unit.first, end = unit.first + unit.count;
    b.context.clear();
    for (size_t t = first >= size_t(window) ? first - window : 0; t < first; ++t) b.context.push_back(b.rows[t]);
    for (size_t t = end; t < std::min(line.tokens.size(), end + window); ++t) b.context.push_back(b.rows[t]);
    ContextScores(model, c, b.context, &b.scores);
    LogPriors(scoring, c, &b.priors);
    b.order.clear();
    for (size_t i = 0; i < c.size(); ++i) b.order.push_back({b.priors[i] + scoring.weight * b.scores[i], i});
    if (scoring.tally && scoring.tally_kind == TallyKind::kVotes) {
      bool heard = false;
      for (int32_t w : b.context) heard |= w >= 0;
      if (heard) {
        size_t best = 0;  // the first of equal scores
        for (size_t i = 1; i < c.size(); ++i)
          if (b.scores[i] > b.scores[best]) best = i;
        uint64_t list = ListKey(c);
        AddLocal(&b, CandidateKey(list, best), uint64_t(kSenseSumOne));
        AddLocal(&b, CandidateKey(list, c.size()), uint64_t(kSenseSumOne));
      }
    } else if (scoring.tally) {
      double top = b.order[0].first;
      for (auto& [score, i] : b.order) top = std::max(top, score);
      double total = 0;
      for (auto& [score, i] : b.order) total += std::exp(score - top);
      uint64_t list = ListKey(c);
      for (auto& [score, i] : b.order)
        AddLocal(&b, CandidateKey(list, i), uint64_t(std::llround(std::exp(score - top) / total * kSenseSumOne)));
    }
    WriteInOrder(&b.order, c, b.reordered.data() + here);
  }
  PointAtLists(b.reordered, &units);
}

}  // namespace lumora::annotate
