#include "vocab/tokens.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lumora {

namespace {

using testing_support::WriteFile;

class TokenReader : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Opens a stream over a file holding `bytes`.
  void Open(const std::string& bytes) {
    std::string path = dir_ + "/corpus";
    WriteFile(path, bytes);
    ASSERT_TRUE(OpenCorpus(&stream_, path.c_str()));
  }

  // Every token a caller would use: reading stops when the stream reports
  // the end of the file right after ReadWord.
  std::vector<std::string> Tokens(const std::string& bytes) {
    Open(bytes);
    std::vector<std::string> tokens;
    char word[kTokenBufferSize];
    for (;;) {
      ReadWord(word, &stream_);
      if (stream_.eof) break;
      tokens.push_back(word);
    }
    CloseCorpus(&stream_);
    return tokens;
  }

  std::string dir_;
  CorpusStream stream_;
};

using TokenList = std::vector<std::string>;

TEST_F(TokenReader, ByteRules) {
  struct Case {
    std::string bytes;
    TokenList expected;
  } cases[] = {
      // Every line feed yields "</s>" after the token it ends; the last
      // token counts only when a separator follows it.
      {"a b\n\nc", {"a", "b", "</s>", "</s>"}},
      {"a b\n\nc ", {"a", "b", "</s>", "</s>", "c"}},
      {"a b\n\nc\t", {"a", "b", "</s>", "</s>", "c"}},
      {"a b\n\nc\n", {"a", "b", "</s>", "</s>", "c", "</s>"}},
      // A carriage return is ignored wherever it stands, also at the end.
      {"a\r\nb ", {"a", "</s>", "b"}},
      {"ab\rcd ", {"abcd"}},
      {"\r\r\n\r", {"</s>"}},
      {"word\r", {}},
      {"word", {}},
      {"", {}},
      // Leading blanks and tabs are skipped, runs count as one separator.
      {" \t  a\t\t b  \n", {"a", "b", "</s>"}},
      {"   \t ", {}},
      {"\n\n", {"</s>", "</s>"}},
      // "</s>" written out is an ordinary token.
      {"</s> x\n", {"</s>", "x", "</s>"}},
      // Form feed, vertical tab and bytes of 128 and above are token bytes.
      {"a\fb\vc \x80\xE9\xFF\n", {"a\fb\vc", "\x80\xE9\xFF", "</s>"}},
      {"bank%&$ABCDEFGHIJKL river\n", {"bank%&$ABCDEFGHIJKL", "river", "</s>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.bytes), c.expected) << "bytes: " << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(TokenReader, LongTokensKeep398Bytes) {
  const std::string kept(kTokenBufferSize - 2, 'x');
  struct Case {
    std::string bytes;
    TokenList expected;
  } cases[] = {
      {std::string(398, 'x') + " y ", {kept, "y"}},
      {std::string(399, 'x') + " y ", {kept, "y"}},
      // The bytes past the cap are lost; the next token starts after the
      // separator that ends the long one.
      {std::string(398, 'x') + std::string(102, 'z') + " y ", {kept, "y"}},
      {std::string(500, 'x') + "\ny\n", {kept, "</s>", "y", "</s>"}},
      {std::string(500, 'x') + "\r\r\t\ty ", {kept, "y"}},
      {std::string(397, 'x') + " ", {std::string(397, 'x')}},
  };
  for (const Case& c : cases) {
    TokenList got = Tokens(c.bytes);
    ASSERT_EQ(got.size(), c.expected.size()) << c.bytes.size() << " bytes";
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], c.expected[i]) << "token " << i;
  }
}

TEST_F(TokenReader, NulBytesAreTokenBytes) {
  // A NUL byte is stored like any other byte; the token then reads as a
  // shorter text, but the bytes after it and the next token are intact.
  Open(std::string("a\0b c\0 \0\n", 9));
  char word[kTokenBufferSize];
  memset(word, '#', sizeof(word));
  ReadWord(word, &stream_);
  ASSERT_FALSE(stream_.eof);
  EXPECT_EQ(std::string(word, 4), std::string("a\0b\0", 4));
  ReadWord(word, &stream_);
  EXPECT_EQ(std::string(word, 3), std::string("c\0\0", 3));
  ReadWord(word, &stream_);
  EXPECT_EQ(std::string(word, 2), std::string("\0\0", 2));  // the token of one NUL byte
  ReadWord(word, &stream_);
  EXPECT_STREQ(word, "</s>");
  ReadWord(word, &stream_);
  EXPECT_TRUE(stream_.eof);
  CloseCorpus(&stream_);
}

// The reading rules written out plainly over a string, to check the
// buffered reader on corpora far larger than its buffer.
TokenList ReferenceTokens(const std::string& bytes) {
  TokenList tokens;
  std::string current;
  bool open = false;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (open) tokens.push_back(current.substr(0, current.find('\0')));
      if (c == '\n') tokens.push_back("</s>");
      current.clear();
      open = false;
      continue;
    }
    if (current.size() < 398) current += c;
    open = true;
  }
  return tokens;
}

TEST_F(TokenReader, LargeCorpusMatchesTheRules) {
  // Tokens of every length up to beyond the cap, separators of every
  // kind: about 3 MB, so that tokens, pushed-back line feeds and carriage
  // returns fall on every buffer boundary the reader may use.
  std::mt19937 random(12345);
  const char separators[] = {' ', '\t', '\n', '\r'};
  std::string bytes;
  while (bytes.size() < 3'000'000) {
    int length = static_cast<int>(random() % 13);
    if (random() % 500 == 0) length = 390 + static_cast<int>(random() % 20);
    for (int i = 0; i < length; i++) bytes += static_cast<char>('a' + random() % 26);
    int run = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < run; i++) bytes += separators[random() % 4];
  }
  bytes += "tail";  // unterminated: dropped
  TokenList expected = ReferenceTokens(bytes);
  TokenList got = Tokens(bytes);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << "token " << i;
}

TEST_F(TokenReader, ReadCountLikeFormattedRead) {
  struct Case {
    std::string bytes;
    bool read;
    long long count;
    TokenList rest;  // what ReadWord yields afterwards
  } cases[] = {
      // The byte right after the number is consumed whatever it is.
      {"42\nnext ", true, 42, {"next"}},
      {"42xy ", true, 42, {"y"}},
      // Blanks after the number: one consumed, the rest skipped by the
      // token reader, and the line feed gives an extra "</s>".
      {"42  \nx ", true, 42, {"</s>", "x"}},
      // White space before the number, line feeds included, is skipped.
      {" \t\n\r 7\n", true, 7, {}},
      {"-7\n", true, -7, {}},
      {"+9\n", true, 9, {}},
      {"007\n", true, 7, {}},
      // No final line break: the count is still read.
      {"42", true, 42, {}},
      {"9223372036854775807\n", true, LLONG_MAX, {}},
      {"99999999999999999999\n", true, LLONG_MAX, {}},
      {"-99999999999999999999\n", true, LLONG_MIN, {}},
      // No number: nothing stored, the text is read as the next token; the
      // white space before it is gone, so no "</s>" comes first.
      {"abc 5\n", false, 0, {"abc", "5", "</s>"}},
      {"\nabc 5\n", false, 0, {"abc", "5", "</s>"}},
      // A lone sign is consumed, the byte after it is not.
      {"-x ", false, 0, {"x"}},
      {"", false, 0, {}},
      {"   ", false, 0, {}},
  };
  for (const Case& c : cases) {
    Open(c.bytes);
    long long count = 0;
    EXPECT_EQ(ReadCount(&stream_, &count), c.read) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(count, c.count) << ::testing::PrintToString(c.bytes);
    TokenList rest;
    char word[kTokenBufferSize];
    for (;;) {
      ReadWord(word, &stream_);
      if (stream_.eof) break;
      rest.push_back(word);
    }
    EXPECT_EQ(rest, c.rest) << ::testing::PrintToString(c.bytes);
    CloseCorpus(&stream_);
  }
}

TEST(TokenParts, GetWord) {
  struct Case {
    const char* token;
    int result;
    const char* word;
  } cases[] = {
      {"bank%&$ABCDEFGHIJKL%&$MNOPQRSTUVWX", 4, "bank"},
      {"river", 0, "river"},
      {"%&$ABCDEFGHIJKL", 0, ""},  // begins with the separator: not annotated
      {"ab%&$", 2, "ab"},
      {"a%&", 0, "a%&"},
      {"a%$&b", 0, "a%$&b"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    char word[kTokenBufferSize];
    memset(word, '#', sizeof(word));
    EXPECT_EQ(getWord(c.token, word), c.result) << c.token;
    EXPECT_STREQ(word, c.word) << c.token;
  }
  // The longest token fits the word buffer with its terminator.
  std::string longest(kTokenBufferSize - 2, 'w');
  char word[kTokenBufferSize];
  EXPECT_EQ(getWord(longest.c_str(), word), 0);
  EXPECT_EQ(std::string(word), longest);
}

// One annotation as the iteration protocol yields it.
struct Step {
  int result;
  std::string bytes;  // the 12 id bytes, or the key up to its terminator
};

// Walks the annotations of `token` the way every caller does: stop at a
// result of 0 or once the offset reaches the end of the token.
std::vector<Step> WalkSynsets(const char* token) {
  std::vector<Step> steps;
  size_t length = strlen(token);
  for (size_t offset = 0; offset < length;) {
    char id[kSynsetIdLength + 1];
    memset(id, '#', sizeof(id));
    id[kSynsetIdLength] = 0;
    int result = getSynset(token + offset, id);
    steps.push_back({result, std::string(id, result ? kSynsetIdLength + 1 : kSynsetIdLength)});
    if (result == 0) break;
    offset += static_cast<size_t>(result);
  }
  return steps;
}

std::vector<Step> WalkSenses(const char* token) {
  char word[kTokenBufferSize];
  getWord(token, word);
  size_t word_length = strlen(word);
  std::vector<Step> steps;
  size_t length = strlen(token);
  for (size_t offset = 0; offset < length;) {
    char key[kTokenBufferSize + kSynsetIdLength + 2];
    memset(key, '#', sizeof(key));
    int result = getSense(word, token + offset, key);
    // With a separator the key is terminated at word length + 13; without
    // one only the word bytes are written and the buffer is left as it was.
    size_t shown = result ? word_length + kSynsetIdLength + 2 : word_length + 1;
    steps.push_back({result, std::string(key, shown)});
    if (result == 0) break;
    offset += static_cast<size_t>(result);
  }
  return steps;
}

// A 0 result leaves the id buffer as the caller filled it.
const std::string kUntouched(kSynsetIdLength, '#');

bool operator==(const Step& a, const Step& b) { return a.result == b.result && a.bytes == b.bytes; }
void PrintTo(const Step& s, std::ostream* os) { *os << s.result << ":" << ::testing::PrintToString(s.bytes); }

std::string Id(const std::string& visible) {
  std::string id = visible;
  id.resize(kSynsetIdLength, '\0');
  return id + '\0';  // the caller's terminator byte, untouched
}

TEST(TokenParts, SynsetWalk) {
  struct Case {
    const char* token;
    std::vector<Step> steps;
  } cases[] = {
      {"bank%&$ABCDEFGHIJKL%&$MNOPQRSTUVWX", {{16, Id("ABCDEFGHIJKL")}, {15, Id("MNOPQRSTUVWX")}, {0, kUntouched}}},
      {"river", {{0, kUntouched}}},
      // An id cut short by the end of the token is zero-filled; the offset
      // 13 then lies beyond the 7 bytes and the walk ends without a call.
      {"x%&$ABC", {{13, Id("ABC")}}},
      {"x%&$", {{13, Id("")}}},
      // Nine id bytes leave the offset exactly on the terminator.
      {"x%&$ABCDEFGHI", {{13, Id("ABCDEFGHI")}}},
      // The search after an id resumes on its tenth byte, so a separator
      // in its last three bytes opens the next annotation.
      {"w%&$ABCDEFGHI%&$XYZ", {{13, Id("ABCDEFGHI%&$")}, {12, Id("XYZ")}}},
      // Same id twice: two annotations.
      {"w%&$ABCDEFGHIJKL%&$ABCDEFGHIJKL", {{13, Id("ABCDEFGHIJKL")}, {15, Id("ABCDEFGHIJKL")}, {0, kUntouched}}},
      // Bytes between annotations are passed over by the search.
      {"w%&$ABCDEFGHIJKLjunk%&$MNOPQRSTUVWX",
       {{13, Id("ABCDEFGHIJKL")}, {19, Id("MNOPQRSTUVWX")}, {0, kUntouched}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalkSynsets(c.token), c.steps) << c.token;
  }
}

TEST(TokenParts, SenseWalk) {
  auto key = [](const std::string& visible, size_t word_length) {
    std::string k = visible;
    k.resize(word_length + 1 + kSynsetIdLength, '\0');
    return k + '\0';
  };
  struct Case {
    const char* token;
    std::vector<Step> steps;
  } cases[] = {
      {"bank%&$ABCDEFGHIJKL%&$MNOPQRSTUVWX",
       {{16, key("bank_ABCDEFGHIJKL", 4)}, {15, key("bank_MNOPQRSTUVWX", 4)}, {0, "bank#"}}},
      {"x%&$ABC", {{13, key("x_ABC", 1)}}},
      {"w%&$ABCDEFGHI%&$XYZ", {{13, key("w_ABCDEFGHI%&$", 1)}, {12, key("w_XYZ", 1)}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalkSenses(c.token), c.steps) << c.token;
  }
  // The longest word part of an annotated token gives the longest key,
  // 396 bytes, which fits the buffer callers provide.
  std::string longest = std::string(395, 'w') + "%&$";
  char key_buffer[kTokenBufferSize + kSynsetIdLength + 2];
  char word[kTokenBufferSize];
  ASSERT_EQ(getWord(longest.c_str(), word), 395);
  EXPECT_EQ(getSense(word, longest.c_str(), key_buffer), 395 + kSynsetIdLength);
  EXPECT_EQ(std::string(key_buffer), std::string(395, 'w') + "_");
  EXPECT_EQ(key_buffer[395 + 13], 0);
}

TEST(TokenParts, CountSynPerSetting) {
  const char* tokens[] = {"river", "bank%&$ABCDEFGHIJKL%&$MNOPQRSTUVWX", "%&$ABCDEFGHIJKL", "%&$%&$%&$", "a%&"};
  // Results for settings 0, 1, 2, 3 and -1 (any other value).
  const int expected[][5] = {
      {1, 1, 0, 1, 1},
      {1, 3, 2, 2, 2},
      {1, 2, 1, 1, 1},  // separators count even before an empty word part
      {1, 4, 3, 3, 3},
      {1, 1, 0, 1, 1},
  };
  const int settings[] = {0, 1, 2, 3, -1};
  for (size_t t = 0; t < std::size(tokens); t++) {
    for (size_t s = 0; s < std::size(settings); s++) {
      EXPECT_EQ(countSyn(tokens[t], settings[s]), expected[t][s]) << tokens[t] << " under " << settings[s];
    }
  }
}

}  // namespace

}  // namespace lumora
