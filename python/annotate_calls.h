#pragma once

// lumora-annotate's work for the Python package: WordNet and the tagger
// loaded once, then lines or whole files annotated as the program does.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/context_scorer.h"

namespace lumora::python {

// Context mode's model and options, as the program's -vectors, -output-rows,
// -context-weight, -adapt, -adapt-weight, -reference and -reference-weight.
// The numbers unset take the program's defaults; any of them set, in
// another mode, is refused as the program refuses the option given.
struct ContextOptions {
  std::string vectors, output_rows;
  std::optional<double> weight;
  std::optional<int> adapt;
  std::optional<double> adapt_weight;
  std::string reference;  // empty: none
  std::optional<double> reference_weight;

  int Adapt() const { return adapt.value_or(0); }
};

struct AnnotateSetup {
  annotate::WordNet wordnet;
  annotate::TaggerModel tagger;
  annotate::Annotator annotator;
  annotate::ContextModel context_model;  // context mode's
  annotate::ContextScoring context_scoring;
  ContextOptions context;  // as given: the counting passes over each file annotated, the files read
  std::string tagger_path;
  std::string wordnet_dir;
};

// `tagger` "none": no part of speech. Context mode reads the model from
// context.vectors and context.output_rows (both needed; no context option
// given in another mode). Fails with the program's message.
std::unique_ptr<AnnotateSetup> LoadAnnotateSetup(const std::string& wordnet, const std::string& tagger,
                                                 const annotate::AnnotateOptions& options,
                                                 const ContextOptions& context = {});

// The annotated lines (each given and returned without its line feed).
// Refused when the setup counts over its input first (adapt, reference).
std::vector<std::string> AnnotateLines(const AnnotateSetup& setup, const std::vector<std::string>& lines);

// Annotates the file `input` (compressed or not) on `threads` threads into
// `output`, whole or not at all; with an empty `output`, returns the text.
// Context mode's counting passes, when asked for, read `input` first. An
// `output` that is a file the call reads is refused.
std::string AnnotateFile(const AnnotateSetup& setup, const std::string& input, const std::string& output,
                         int threads);

// Writes `text` (annotated lines) to `path` whole or not at all; a `path`
// that is a file the setup read is refused, as AnnotateFile refuses it.
void WriteAnnotatedText(const AnnotateSetup& setup, const std::string& path, const std::string& text);

}  // namespace lumora::python
