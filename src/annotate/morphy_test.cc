#include "annotate/morphy.h"

#include <gtest/gtest.h>

#include "annotate/test_support.h"

namespace lumora::annotate {

namespace {

TEST(Morphy, BaseFormsFollowTheListsThenTheRules) {
  struct Case {
    const char* word;
    Pos pos;
    std::vector<std::string> expected;
  } cases[] = {
      {"dog", kNoun, {"dog"}},                // listed as it is
      {"dogs", kNoun, {"dog"}},               // s -> ""
      {"mice", kNoun, {"mouse"}},             // exception list only
      {"axes", kNoun, {"axis", "axe", "ax"}}, // exception first, then "s" -> "", "xes" -> "x"
      {"was", kVerb, {"be"}},
      {"ran", kVerb, {"run"}},
      {"banking", kVerb, {"bank"}},           // "ing" -> "" (not "banke")
      {"banked", kVerb, {"bank"}},
      {"looks", kVerb, {"look"}},
      {"looked_up", kVerb, {"look_up"}},      // a collocation inflects in its first word
      {"looking_glasses", kNoun, {"looking_glass"}},  // or in its last
      {"faster", kAdj, {"fast"}},             // the exception and "er" -> "" agree: once
      {"steeper", kAdj, {"steep"}},
      {"fast", kAdv, {"fast"}},
      {"faster", kAdv, {}},                   // adverbs have no rules
      {"s", kNoun, {}},                       // never stripped to nothing
      {"dogs", kVerb, {}},                    // rules give only listed lemmas
  };
  for (const Case& c : cases) {
    std::vector<std::string> forms;
    BaseForms(annotate_testing::Fixture(), c.word, c.pos, &forms);
    EXPECT_EQ(forms, c.expected) << c.word << " as " << kPosFileName[c.pos];
  }
}

}  // namespace

}  // namespace lumora::annotate
