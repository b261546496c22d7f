#include "annotate_calls.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/compressed_input.h"
#include "annotate/pipeline.h"
#include "base/error.h"
#include "base/file_checks.h"
#include "base/result_file.h"

namespace lumora::python {

std::unique_ptr<AnnotateSetup> LoadAnnotateSetup(const std::string& wordnet, const std::string& tagger,
                                                 const annotate::AnnotateOptions& options, const std::string& vectors,
                                                 const std::string& output_rows, double context_weight) {
  const bool context_mode = options.mode == annotate::SenseMode::kContext;
  if (!context_mode && !vectors.empty()) throw Error("vectors is an option of mode 'context'");
  if (!context_mode && !output_rows.empty()) throw Error("output_rows is an option of mode 'context'");
  if (context_mode && vectors.empty())
    throw Error("mode 'context' needs vectors, the word vectors of a lumora run (-output)");
  if (context_mode && output_rows.empty())
    throw Error("mode 'context' needs output_rows, the output rows of the same run (-save-output)");
  auto setup = std::make_unique<AnnotateSetup>();
  // WordNet first: a fault there is named first, as the program does.
  annotate::LoadWordNet(wordnet, &setup->wordnet);
  if (tagger != "none") annotate::LoadTagger(tagger, &setup->tagger);
  setup->annotator.wordnet = &setup->wordnet;
  setup->annotator.tagger = tagger != "none" ? &setup->tagger : nullptr;
  setup->annotator.options = options;
  if (context_mode) {
    annotate::LoadContextModel(setup->wordnet, vectors, output_rows, &setup->context_model);
    setup->context_scoring.model = &setup->context_model;
    setup->context_scoring.weight = context_weight;
    setup->annotator.context = &setup->context_scoring;
  }
  return setup;
}

std::vector<std::string> AnnotateLines(const AnnotateSetup& setup, const std::vector<std::string>& lines) {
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

// Writes the annotation of `input` to `out`.
void AnnotateInto(const AnnotateSetup& setup, const std::string& input, FILE* out, const std::string& name,
                  int threads) {
  CompressedInput in;
  OpenCompressedInput(input, &in);
  annotate::AnnotateTotals totals;
  try {
    annotate::AnnotateStream(setup.annotator, &in, out, name, threads, 1 << 18, &totals);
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
  if (threads < 1) {
    unsigned cores = std::thread::hardware_concurrency();
    threads = cores ? static_cast<int>(cores) : 1;
  }
  if (!output.empty()) {
    if (SameFile(input, output)) Fail("output %s is the input; name another file", Printable(output).c_str());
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

void WriteTextFile(const std::string& path, const std::string& text) {
  ResultFile result;
  if (!OpenResultFile(&result, path.c_str()))
    Fail("cannot create output %s: %s", Printable(path).c_str(), strerror(errno));
  if (fwrite(text.data(), 1, text.size(), result.file) != text.size() || !CommitResultFile(&result))
    Fail("cannot write %s: %s", Printable(path).c_str(), strerror(errno));
}

}  // namespace lumora::python
