#pragma once
// Annotation of a whole input: blocks of whole lines are annotated on several
// threads and written in input order, so the output is the same for any
// number of threads. A line longer than a piece is annotated in pieces cut
// at blanks, and the bytes of a token longer than a piece (far past
// lumora's token limit, so never annotated) go through as they are: the
// memory a run needs does not grow with the length of its lines.

#include <cstdint>
#include <cstdio>
#include <string>

#include "annotate/annotator.h"
#include "annotate/context_scorer.h"
#include "base/compressed_input.h"

namespace lumora::annotate {

struct AnnotateTotals {
  uint64_t lines = 0, tokens = 0, annotated = 0, bytes = 0;
};

// Lines longer than this are cut into pieces. Shorter lines are annotated
// whole, as is every line of ordinary text.
constexpr size_t kLinePieceBytes = size_t(1) << 20;

// Reads in to its end and writes the annotated text to out (named out_name
// in messages). Fails on a read or write failure, or when a thread fails
// (the others stop).
void AnnotateStream(const Annotator& annotator, CompressedInput* in, FILE* out, const std::string& out_name,
                    int threads, size_t block_bytes, AnnotateTotals* totals, size_t piece_bytes = kLinePieceBytes);

// What context mode's counting passes found; the scoring points into it.
struct SenseCounts {
  SenseSums posteriors, input_votes, reference_votes;
};

// Context mode's counting passes over the file `input` before it is
// annotated (annotator.context is scoring): with a reference text, its votes
// and then the input's; then adapt_rounds passes of the input's posteriors,
// each with the priors of the passes before. Returns the number of passes.
int CountSenses(const Annotator& annotator, ContextScoring* scoring, const std::string& input,
                const std::string* reference, int adapt_rounds, int threads, SenseCounts* counts);

}  // namespace lumora::annotate
