#include "base/version.h"

#include "base/version_config.h"

namespace lumora {
namespace {

// The extensions the compiler was allowed to use, as its predefined macros
// say; the ones the training and search loops gain from.
std::string InstructionSetLine() {
  std::string features;
  auto add = [&features](const char* name) {
    features += features.empty() ? " with " : ", ";
    features += name;
  };
#ifdef __SSE4_2__
  add("SSE4.2");
#endif
#ifdef __AVX__
  add("AVX");
#endif
#ifdef __AVX2__
  add("AVX2");
#endif
#ifdef __FMA__
  add("FMA");
#endif
#ifdef __AVX512F__
  add("AVX-512F");
#endif
#if defined(__x86_64__)
  const char* architecture = "x86-64";
#elif defined(__aarch64__)
  const char* architecture = "aarch64";
#else
  const char* architecture = "an unknown architecture";
#endif
  const char* how = LUMORA_PORTABLE_BUILD ? " (portable build)" : " (-march=native)";
  return std::string("built for ") + architecture + features + how + "\n";
}

}  // namespace

std::string VersionText(const char* program) {
  std::string text = std::string(program) + " " + LUMORA_VERSION_NUMBER;
  if (LUMORA_GIT_DESCRIBE[0] != '\0') text += std::string(" (git ") + LUMORA_GIT_DESCRIBE + ")";
  return text + "\n" + InstructionSetLine();
}

}  // namespace lumora
