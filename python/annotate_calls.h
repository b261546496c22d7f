#pragma once

// lumora-annotate's work for the Python package: WordNet and the tagger
// loaded once, then lines or whole files annotated as the program does.

#include <memory>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "annotate/context_scorer.h"

namespace lumora::python {

struct AnnotateSetup {
  annotate::WordNet wordnet;
  annotate::TaggerModel tagger;
  annotate::Annotator annotator;
  annotate::ContextModel context_model;  // context mode's
  annotate::ContextScoring context_scoring;
};

// `tagger` "none": no part of speech. Context mode reads the model from
// `vectors` and `output_rows` (both needed; neither given in another mode).
// Fails with the program's message.
std::unique_ptr<AnnotateSetup> LoadAnnotateSetup(const std::string& wordnet, const std::string& tagger,
                                                 const annotate::AnnotateOptions& options,
                                                 const std::string& vectors = "", const std::string& output_rows = "",
                                                 double context_weight = annotate::ContextScoring{}.weight);

// The annotated lines (each given and returned without its line feed).
std::vector<std::string> AnnotateLines(const AnnotateSetup& setup, const std::vector<std::string>& lines);

// Annotates the file `input` (compressed or not) on `threads` threads into
// `output`, whole or not at all; with an empty `output`, returns the text.
std::string AnnotateFile(const AnnotateSetup& setup, const std::string& input, const std::string& output,
                         int threads);

// Writes `text` to `path` whole or not at all.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace lumora::python
