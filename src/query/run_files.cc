#include "query/run_files.h"

#include "query/similarity.h"
#include "wordnet/format.h"

namespace lumora::query {

std::vector<NamedFile> RunFiles(const QueryOptions& o) {
  std::vector<NamedFile> files;
  if (!o.svg.empty()) files.push_back({"-svg", o.svg, true});
  files.push_back({"-vectors", o.vectors, false});
  if (o.action == Action::kSimilarity) {
    for (const std::string& file : PairFiles(o.argument)) files.push_back({"-similarity", file, false});
  }
  if (o.action == Action::kAnalogies) files.push_back({"-analogies", o.argument, false});
  // Only files that are there: WordNet is optional.
  for (std::string& path : wordnet::DatabaseFiles(o.wordnet))
    if (KindOf(path) != FileKind::kMissing) files.push_back({"-wordnet", std::move(path), false});
  return files;
}

void CheckRunFiles(const QueryOptions& o) {
  CheckInputFile(o.vectors, "vector file", false);
  if (o.action == Action::kSimilarity) {
    for (const std::string& file : PairFiles(o.argument)) CheckInputFile(file, "pairs file", false);
  }
  if (o.action == Action::kAnalogies) CheckInputFile(o.argument, "questions file", false);
  if (!o.svg.empty()) {
    // The flag set on the -svg entry marks it as the written file among the ones that are read.
    CheckWrittenFilesDistinct(RunFiles(o));
    CheckCreatable(o.svg, "SVG file");
  }
}

}  // namespace lumora::query
