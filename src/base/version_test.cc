/*
 * Checks the version text against the same build macros it is made from, so the expectations
 * follow whatever build is being tested instead of fixed strings. Each test splits the text into
 * lines and rebuilds what one of them must hold: the program, version and git part, or the
 * architecture, extensions and build kind.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/version_config.h"

namespace lumora {
namespace {

// getline drops each line feed and yields nothing after a final one, so "a\nb\n" gives two lines,
// and so does "a\nb". The trailing feed therefore needs a check of its own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VersionText, NamesTheProgramAndItsVersionOnTheFirstLine) {
  std::string git = LUMORA_GIT_DESCRIBE;
  for (const char* program : {"lumora", "lumora-annotate", "lumora-query"}) {
    const std::string text = VersionText(program);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << program;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    std::string expected = std::string(program) + " " + LUMORA_VERSION_NUMBER;
    if (!git.empty()) expected += " (git " + git + ")";
    EXPECT_EQ(lines[0], expected);
  }
  // A dotted version number, as project() has it.
  EXPECT_NE(std::string(LUMORA_VERSION_NUMBER).find('.'), std::string::npos);
}

// The second line lists exactly the extensions whose macros the compiler
// defined: "AVX" must not be read into "AVX2" or "AVX-512F".
TEST(VersionText, InstructionSetLineMatchesTheCompilersMacros) {
  // Filled in the order in which InstructionSetLine adds its names, as the vector comparison below
  // depends on order.
  std::vector<std::string> expected;
#ifdef __SSE4_2__
  expected.push_back("SSE4.2");
#endif
#ifdef __AVX__
  expected.push_back("AVX");
#endif
#ifdef __AVX2__
  expected.push_back("AVX2");
#endif
#ifdef __FMA__
  expected.push_back("FMA");
#endif
#ifdef __AVX512F__
  expected.push_back("AVX-512F");
#endif
  const std::string line = Lines(VersionText("lumora"))[1];
  ASSERT_EQ(line.rfind("built for ", 0), 0u) << line;

  const std::string how = LUMORA_PORTABLE_BUILD ? " (portable build)" : " (-march=native)";
  ASSERT_GE(line.size(), how.size());
  EXPECT_EQ(line.substr(line.size() - how.size()), how) << line;

  std::vector<std::string> listed;
  const size_t with = line.find(" with ");
  if (with != std::string::npos) {
    // Skips the 6 characters of " with " and cuts off the build suffix. With " with " at 16, a
    // list of 8 characters and a suffix of 17, the line has 47 characters and 47 - 17 - 16 - 6 = 8
    // are taken.
    std::string list = line.substr(with + 6, line.size() - how.size() - with - 6);
    for (size_t start = 0;;) {
      const size_t comma = list.find(", ", start);
      // After the last name comma is npos; the huge count is clamped to the end of the list, so
      // that name is still stored before the loop ends.
      listed.push_back(list.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  EXPECT_EQ(listed, expected) << line;
#ifdef __x86_64__
  EXPECT_EQ(line.rfind("built for x86-64", 0), 0u) << line;
#endif
}

}  // namespace
}  // namespace lumora
