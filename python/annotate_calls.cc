#include "annotate_calls.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/compressed_input.h"
#include "annotate/pipeline.h"
#include "base/error.h"
#include "base/file_checks.h"
#include "base/result_file.h"
#include "wordnet/format.h"

namespace lumora::python {

std::unique_ptr<AnnotateSetup> LoadAnnotateSetup(const std::string& wordnet, const std::string& tagger,
                                                 const annotate::AnnotateOptions& options,
                                                 const ContextOptions& context) {
  const bool context_mode = options.mode == annotate::SenseMode::kContext;
  if (!context_mode) {
    const std::pair<bool, const char*> given[] = {{!context.vectors.empty(), "vectors"},
                                                  {!context.output_rows.empty(), "output_rows"},
                                                  {context.weight.has_value(), "context_weight"},
                                                  {context.adapt.has_value(), "adapt"},
                                                  {context.adapt_weight.has_value(), "adapt_weight"},
                                                  {!context.reference.empty(), "reference"},
                                                  {context.reference_weight.has_value(), "reference_weight"}};
    for (auto [set, name] : given)
      if (set) Fail("%s is an option of mode 'context'", name);
  }
  if (context_mode && context.vectors.empty())
    throw Error("mode 'context' needs vectors, the word vectors of a lumora run (-output)");
  if (context_mode && context.output_rows.empty())
    throw Error("mode 'context' needs output_rows, the output rows of the same run (-save-output)");
  auto setup = std::make_unique<AnnotateSetup>();
  // WordNet first: a fault there is named first, as the program does.
  annotate::LoadWordNet(wordnet, &setup->wordnet);
  if (tagger != "none") annotate::LoadTagger(tagger, &setup->tagger);
  setup->annotator.wordnet = &setup->wordnet;
  setup->annotator.tagger = tagger != "none" ? &setup->tagger : nullptr;
  setup->annotator.options = options;
  if (context_mode) {
    if (!context.reference.empty()) CheckInputFile(context.reference, "reference text (reference)", true);
    annotate::LoadContextModel(setup->wordnet, context.vectors, context.output_rows, &setup->context_model);
    setup->context_scoring.model = &setup->context_model;
    const annotate::ContextScoring defaults;
    setup->context_scoring.weight = context.weight.value_or(defaults.weight);
    setup->context_scoring.adapt_weight = context.adapt_weight.value_or(defaults.adapt_weight);
    setup->context_scoring.reference_weight = context.reference_weight.value_or(defaults.reference_weight);
    setup->annotator.context = &setup->context_scoring;
  }
  setup->context = context;
  setup->tagger_path = tagger;
  setup->wordnet_dir = wordnet;
  return setup;
}

std::vector<std::string> AnnotateLines(const AnnotateSetup& setup, const std::vector<std::string>& lines) {
  if (setup.context.Adapt() > 0 || !setup.context.reference.empty())
    Fail("%s reads the source more than once: give a file name, not lines",
         setup.context.Adapt() > 0 ? "adapt" : "reference");
  annotate::AnnotatorScratch scratch;
  std::vector<std::string> out;
  out.reserve(lines.size());
  std::string text;
  for (const std::string& line : lines) {
    text.clear();
    annotate::AnnotateLine(setup.annotator, line, &scratch, &text);
    out.push_back(text);
  }
  return out;
}

namespace {

// An output may be none of the files the setup reads, as the program refuses
// them: context mode's, the tagger and the WordNet database.
void CheckOutputOf(const AnnotateSetup& setup, const std::string& output) {
  std::vector<NamedFile> files = {{"output", output, true},
                                  {"reference", setup.context.reference},
                                  {"vectors", setup.context.vectors},
                                  {"output_rows", setup.context.output_rows},
                                  {"tagger", setup.tagger_path == "none" ? "" : setup.tagger_path}};
  for (std::string& path : wordnet::DatabaseFiles(setup.wordnet_dir)) files.push_back({"wordnet", std::move(path)});
  CheckWrittenFilesDistinct(files);
}

// Writes `text` to `path` whole or not at all.
void WriteTextFile(const std::string& path, const std::string& text) {
  ResultFile result;
  if (!OpenResultFile(&result, path.c_str()))
    Fail("cannot create output %s: %s", Printable(path).c_str(), strerror(errno));
  // The commit is tried only when fwrite took every byte, so a short write never replaces the file
  // at the path.
  if (fwrite(text.data(), 1, text.size(), result.file) != text.size() || !CommitResultFile(&result))
    Fail("cannot write %s: %s", Printable(path).c_str(), strerror(errno));
}

// Writes the annotation of `input` to `out`, after the counting passes over
// it that the setup asks for (with their own copy of the scoring, so that
// calls on other files stay apart).
void AnnotateInto(const AnnotateSetup& setup, const std::string& input, FILE* out, const std::string& name,
                  int threads) {
  annotate::Annotator annotator = setup.annotator;
  annotate::ContextScoring scoring = setup.context_scoring;
  annotate::SenseCounts counts;
  if (annotator.context) {
    annotator.context = &scoring;
    const std::string& reference = setup.context.reference;
    annotate::CountSenses(annotator, &scoring, input, reference.empty() ? nullptr : &reference, setup.context.Adapt(),
                          threads, &counts);
  }
  CompressedInput in;
  OpenCompressedInput(input, &in);
  annotate::AnnotateTotals totals;
  try {
    annotate::AnnotateStream(annotator, &in, out, name, threads, 1 << 18, &totals);
  } catch (...) {
    CloseCompressedInput(&in);
    throw;
  }
  CloseCompressedInput(&in);
  if (fflush(out) != 0) Fail("cannot write %s: %s", Printable(name).c_str(), strerror(errno));
}

}  // namespace

std::string AnnotateFile(const AnnotateSetup& setup, const std::string& input, const std::string& output,
                         int threads) {
  // The program's range; 0 (None) is its default, one thread a core.
  if (threads < 0 || threads > 256) Fail("option -threads takes a whole number from 1 to 256");
  if (threads == 0) {
    unsigned cores = std::thread::hardware_concurrency();
    threads = cores ? static_cast<int>(std::min(cores, 256u)) : 1;
  }
  if (!output.empty()) {
    if (SameFile(input, output)) Fail("output %s is the input; name another file", Printable(output).c_str());
    CheckOutputOf(setup, output);
    ResultFile result;
    if (!OpenResultFile(&result, output.c_str()))
      Fail("cannot create output %s: %s", Printable(output).c_str(), strerror(errno));
    AnnotateInto(setup, input, result.file, output, threads);
    if (!CommitResultFile(&result)) Fail("cannot write %s: %s", Printable(output).c_str(), strerror(errno));
    return "";
  }
  FILE* scratch = tmpfile();
  if (!scratch) Fail("cannot make a temporary file: %s", strerror(errno));
  std::string text;
  try {
    AnnotateInto(setup, input, scratch, "memory", threads);
    off_t size = lseek(fileno(scratch), 0, SEEK_END);
    text.resize(static_cast<size_t>(size));
    if (size > 0 && pread(fileno(scratch), text.data(), text.size(), 0) != size)
      Fail("cannot read back the annotated text: %s", strerror(errno));
  } catch (...) {
    fclose(scratch);
    throw;
  }
  fclose(scratch);
  return text;
}

void WriteAnnotatedText(const AnnotateSetup& setup, const std::string& path, const std::string& text) {
  CheckOutputOf(setup, path);
  WriteTextFile(path, text);
}

}  // namespace lumora::python
