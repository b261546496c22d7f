#pragma once

// What a program prints for -version: its name and version, and what the
// build was made for. The vector code is compiled for the build machine
// unless the build is portable, so a bug report needs the instruction set
// as much as the version.

#include <string>

namespace lumora {

// Two lines, each ending in a line feed:
//   "lumora-annotate 0.2.0 (git 33bc37d)\n"
//   "built for x86-64 with SSE4.2, AVX, AVX2, FMA (-march=native)\n"
// The git part is left out when the source was not a git checkout.
std::string VersionText(const char* program);

}  // namespace lumora
