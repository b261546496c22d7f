#pragma once

#include <string>
#include <vector>

#include "query/session.h"
#include "query/word_lists.h"

namespace lumora::query {

struct SimilarityScore {
  std::string file;
  long long pairs = 0;  // well-formed lines
  long long found = 0;  // pairs whose two names have (non-zero) rows
  Malformed malformed;
  double spearman = 0, pearson = 0;  // over the found pairs; not a number below 2
};

// Cosines of the pairs against their scores.
SimilarityScore ScoreSimilarity(const VectorTable& table, const std::string& path, bool lower);

// The files of -similarity PATH: PATH itself, or every .txt of the folder
// PATH in name order (fails when there is none).
std::vector<std::string> PairFiles(const std::string& path);

// -similarity FILE|DIR: one table row per file (every .txt of a folder, in
// name order), or one JSON line.
int RunSimilarity(Session* session, const std::string& path);

// A number for TSV ("nan" when not a number) and for JSON (null then).
std::string TsvNumber(double value);
std::string JsonNumber(double value);
std::string JsonString(const std::string& text);

}  // namespace lumora::query
