/*
 * Scores how well cosines follow human judgements, for one pairs file or a folder of them, and
 * prints the result as JSON or TSV. RunSimilarity takes the files from PairFiles and scores each
 * by word rows, and again by senses when a sense rule is set. It gathers all scores before
 * printing, so the output begins only after the last file has been read.
 */
#include "query/similarity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/error.h"
#include "query/correlation.h"
#include "query/sense_similarity.h"
#include "query/expression.h"
#include "query/simd.h"
#include "query/tsv.h"

namespace lumora::query {

std::string TsvNumber(double value) {
  // Spelled out because printf may write a NaN with a sign, depending on the library and the
  // value.
  if (std::isnan(value)) return "nan";
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

std::string JsonNumber(double value) {
  // JSON has no way to write NaN or infinity, so both become null.
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes of 128 and up are negative and would pass for control bytes in
    // the test against 32.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32) {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

SimilarityScore ScoreSimilarity(const VectorTable& table, const std::string& path, bool lower) {
  SimilarityScore s;
  s.file = path;
  std::vector<ScoredPair> pairs = ReadPairs(path, &s.malformed);
  s.pairs = static_cast<long long>(pairs.size());
  std::vector<double> human, cosine;
  for (const ScoredPair& p : pairs) {
    int64_t a = FindName(table, p.a, lower), b = FindName(table, p.b, lower);
    // The row numbers are tested first because -1 must not index `zero`. A zero vector has no
    // direction, so its pair counts as not found.
    if (a < 0 || b < 0 || table.zero[a] || table.zero[b]) continue;
    human.push_back(p.score);
    // Rows have unit length, so the dot product is the cosine. Both lists grow together, which
    // keeps entry i of each on the same pair.
    cosine.push_back(Dot(table.Row(a), table.Row(b), table.stride));
  }
  s.found = static_cast<long long>(human.size());
  s.spearman = Spearman(human, cosine);
  s.pearson = Pearson(human, cosine);
  return s;
}

std::vector<std::string> PairFiles(const std::string& path) {
  std::error_code ec;
  // A path that does not exist is no folder either and is returned as it is, leaving the complaint
  // to whoever opens or checks the file.
  if (!std::filesystem::is_directory(path, ec)) return {path};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    if (entry.path().extension() == ".txt" && !entry.is_directory()) files.push_back(entry.path().string());
  }
  // Tested before the empty list, since a folder that cannot be opened also yields no files and
  // deserves its real cause.
  if (ec) Fail("%s: cannot list the folder: %s", path.c_str(), ec.message().c_str());
  if (files.empty()) Fail("%s: no .txt files in the folder", path.c_str());
  // Folders are listed in no fixed order; sorting keeps the output the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

int RunSimilarity(Session* s, const std::string& path) {
  // With a sense rule, by_senses[i] belongs to the same file as scores[i]; without one it stays
  // empty and must not be indexed.
  std::vector<SimilarityScore> scores, by_senses;
  const std::string& rule = s->options.sense_rule;
  for (const std::string& file : PairFiles(path)) {
    scores.push_back(ScoreSimilarity(s->table, file, s->options.lower));
    std::string note = MalformedNote(file, scores.back().malformed);
    // Notes go to the error stream so that they do not mix with the table or JSON.
    if (!note.empty()) fprintf(s->err, "lumora-query: %s\n", note.c_str());
    if (!rule.empty()) {
      by_senses.push_back(ScoreSenseSimilarity(s->table, s->relations, &s->wordnet, file, s->options.lower,
                                               rule == "max" ? SenseRule::kMax : SenseRule::kAvg));
    }
  }
  auto coverage = [](const SimilarityScore& sc) {
    // 3 pairs found of 4 give 0.75. A file without pairs gives NaN, which prints as "nan" in TSV
    // and null in JSON.
    return sc.pairs > 0 ? static_cast<double>(sc.found) / static_cast<double>(sc.pairs) : std::nan("");
  };
  if (s->options.json) {
    std::string line = "{\"vectors\":" + JsonString(s->table.path) + ",\"results\":[";
    for (size_t i = 0; i < scores.size(); i++) {
      const SimilarityScore& sc = scores[i];
      if (i > 0) line += ',';
      line += "{\"file\":" + JsonString(sc.file) + ",\"pairs\":" + std::to_string(sc.pairs) +
              ",\"found\":" + std::to_string(sc.found) + ",\"coverage\":" + JsonNumber(coverage(sc)) +
              ",\"spearman\":" + JsonNumber(sc.spearman) + ",\"pearson\":" + JsonNumber(sc.pearson) +
              ",\"malformed\":" + std::to_string(sc.malformed.lines);
      if (!rule.empty()) {
        const SimilarityScore& sense = by_senses[i];
        // The rule's name is the prefix of the keys, as in "max_found" and "max_spearman".
        line += ",\"" + rule + "_found\":" + std::to_string(sense.found) + ",\"" + rule +
                "_spearman\":" + JsonNumber(sense.spearman) + ",\"" + rule + "_pearson\":" + JsonNumber(sense.pearson);
      }
      line += "}";
    }
    fprintf(s->out, "%s]}\n", line.c_str());
    return 0;
  }
  // The sense rule's columns after the others, so that the first seven
  // stay where scripts expect them.
  fprintf(s->out, "file\tpairs\tfound\tcoverage\tspearman\tpearson\tmalformed");
  if (!rule.empty()) fprintf(s->out, "\t%s_found\t%s_spearman\t%s_pearson", rule.c_str(), rule.c_str(), rule.c_str());
  fprintf(s->out, "\n");
  for (size_t i = 0; i < scores.size(); i++) {
    const SimilarityScore& sc = scores[i];
    // The file name goes through TsvField because a path may hold characters that would break the
    // columns.
    fprintf(s->out, "%s\t%lld\t%lld\t%s\t%s\t%s\t%lld", TsvField(sc.file).c_str(), sc.pairs, sc.found,
            TsvNumber(coverage(sc)).c_str(), TsvNumber(sc.spearman).c_str(), TsvNumber(sc.pearson).c_str(),
            sc.malformed.lines);
    if (!rule.empty()) {
      const SimilarityScore& sense = by_senses[i];
      fprintf(s->out, "\t%lld\t%s\t%s", sense.found, TsvNumber(sense.spearman).c_str(),
              TsvNumber(sense.pearson).c_str());
    }
    fprintf(s->out, "\n");
  }
  return 0;
}

}  // namespace lumora::query
