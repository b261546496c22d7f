#pragma once

// The files a run names, checked before the vectors are loaded (which may
// take long): every input must be a regular file that can be read, and the
// picture may be written only where it can be created and where it would
// not replace a file the run reads.

#include <string>
#include <vector>

#include "base/file_checks.h"
#include "query/options.h"

namespace lumora::query {

// The files the run reads and writes, by the option that names them.
std::vector<NamedFile> RunFiles(const QueryOptions& options);

// Fails with a message naming the file and the option when one would not do.
void CheckRunFiles(const QueryOptions& options);

}  // namespace lumora::query
