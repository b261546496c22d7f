#pragma once
// Annotation of a whole input: blocks of whole lines are annotated on several
// threads and written in input order, so the output is the same for any
// number of threads.

#include <cstdint>
#include <string>

#include "annotate/annotator.h"
#include "annotate/input.h"

namespace lumora::annotate {

struct AnnotateTotals {
  uint64_t lines = 0, tokens = 0, annotated = 0, bytes = 0;
};

// Reads in to its end and writes the annotated text to out_fd (named
// out_name in messages). False with *error on a read or write failure.
bool AnnotateStream(const Annotator& annotator, InputStream* in, int out_fd, const std::string& out_name,
                    int threads, size_t block_bytes, AnnotateTotals* totals, std::string* error);

}  // namespace lumora::annotate
