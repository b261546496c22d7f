#include "query/wordnet.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "query/query_test_support.h"

namespace lumora::query {
namespace {

constexpr const char* kWordNet = "/usr/share/wordnet";

TEST(WordNetTest, LabelsOfKnownIds) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  WordNet wordnet = OpenWordNet(kWordNet);
  ASSERT_TRUE(wordnet.available);
  struct Case {
    const char* id;
    std::vector<std::string> lemmas;
    const char* gloss_start;
  };
  const Case cases[] = {
      {"wn:09213565n", {"bank"}, "sloping land (especially the slope beside a body of water)"},
      {"wn:08420278n", {"depository_financial_institution", "bank", "banking_concern", "banking_company"},
       "a financial institution that accepts deposits"},
      {"wn:00001740n", {"entity"}, "that which is perceived or known or inferred"},
      {"wn:00332672v", {"run", "unravel"}, "become undone"},
      // A satellite, written either way, with the marker after its lemma dropped.
      {"wn:00014358a", {"abounding", "galore"}, "existing in abundance"},
      {"wn:00014358s", {"abounding", "galore"}, "existing in abundance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SynsetLabel label;
    ASSERT_TRUE(LookupSynset(wordnet, c.id, &label));
    EXPECT_EQ(label.lemmas, c.lemmas);
    EXPECT_EQ(label.gloss.rfind(c.gloss_start, 0), 0u) << label.gloss;
    EXPECT_NE(label.gloss.back(), ' ');
  }
  // Offsets that open no line, or no WordNet id at all.
  SynsetLabel label;
  for (const char* id : {"wn:09213566n", "wn:09213565v", "wn:99999999n", "wn:00000000n", "bank", "ABCDEFGHIJKL"}) {
    EXPECT_FALSE(LookupSynset(wordnet, id, &label)) << id;
  }
}

TEST(WordNetTest, SynsetsOfALemma) {
  if (!testing::WordNetInstalled()) GTEST_SKIP() << "WordNet is not installed (scripts/setup installs it)";
  WordNet wordnet = OpenWordNet(kWordNet);
  const std::vector<std::string>& bank = SynsetIdsOfLemma(&wordnet, "Bank");
  // 10 noun senses and 8 verb senses in WordNet 3.0.
  EXPECT_EQ(bank.size(), 18u);
  EXPECT_NE(std::find(bank.begin(), bank.end(), "wn:09213565n"), bank.end());
  EXPECT_NE(std::find(bank.begin(), bank.end(), "wn:08420278n"), bank.end());
  const std::vector<std::string>& galore = SynsetIdsOfLemma(&wordnet, "galore");
  // Satellites are listed under 'a', as lumora-annotate writes them.
  EXPECT_NE(std::find(galore.begin(), galore.end(), "wn:00014358a"), galore.end());
  EXPECT_TRUE(SynsetIdsOfLemma(&wordnet, "no_such_lemma_anywhere").empty());
}

TEST(WordNetTest, AMissingFolderGivesNoLabels) {
  WordNet wordnet = OpenWordNet("/nonexistent/wordnet");
  EXPECT_FALSE(wordnet.available);
  SynsetLabel label;
  EXPECT_FALSE(LookupSynset(wordnet, "wn:09213565n", &label));
  EXPECT_TRUE(SynsetIdsOfLemma(&wordnet, "bank").empty());
}

}  // namespace
}  // namespace lumora::query
