// The token reader and the token operations against the reading rules
// written out plainly over the input. The first byte picks the stream's
// buffer size (so that refills and the push-back of a line feed meet at every
// place) and the setting that countSyn reads; the rest is the corpus.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_checks.h"
#include "fuzz/fuzz_support.h"
#include "vocab/tokens.h"

namespace lumora::fuzz {
namespace {

// Tokens as the rules give them: blanks, tabs and line feeds separate, a
// carriage return vanishes, a line feed also yields "</s>", a token keeps 398
// bytes, and a token cut short by the end of the input is dropped.
std::vector<std::string> PlainTokens(const uint8_t* data, size_t size) {
  std::vector<std::string> tokens;
  std::string token;
  bool in_token = false;
  for (size_t i = 0; i < size; i++) {
    unsigned char c = data[i];
    if (c == '\r') continue;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_token) tokens.push_back(token);
      if (c == '\n') tokens.push_back(kEosToken);
      token.clear();
      in_token = false;
      continue;
    }
    in_token = true;
    if (token.size() < kTokenMaxLength) token += static_cast<char>(c);
  }
  // What the rest of the program sees of a token: up to its first zero byte.
  for (std::string& t : tokens) t = t.substr(0, strlen(t.c_str()));
  return tokens;
}

size_t Separators(const std::string& token) {
  size_t k = 0;
  for (size_t at = token.find(kAnnotationSeparator); at != std::string::npos;
       at = token.find(kAnnotationSeparator, at + 1))
    k++;
  return k;
}

// The annotation keys of a token by the iteration protocol: the id is the 12
// bytes after each separator found (fewer at the end), the next search
// starting 12 bytes after the separator.
std::vector<std::string> PlainKeys(const std::string& token, const std::string* word) {
  std::vector<std::string> keys;
  for (size_t offset = 0; offset < token.size();) {
    size_t at = token.find(kAnnotationSeparator, offset);
    if (at == std::string::npos) break;
    std::string id = token.substr(at + 3, kSynsetIdLength);
    keys.push_back(word ? *word + "_" + id : id);
    offset = at + kSynsetIdLength;
  }
  return keys;
}

void CheckToken(const std::string& token) {
  char word[kTokenBufferSize];
  int offset = getWord(token.c_str(), word);
  size_t first = token.find(kAnnotationSeparator);
  Check(offset == (first == std::string::npos ? 0 : static_cast<int>(first)), "getWord result");
  std::string word_part = token.substr(0, first);
  Check(word_part == word, "getWord word part");
  Check(IsAnnotated(token.c_str()) == (first != std::string::npos && first > 0), "IsAnnotated");

  const int k = static_cast<int>(Separators(token));
  const int expected_targets[] = {1, k + 1, k, k >= 1 ? k : 1};
  for (int usage = 0; usage <= 3; usage++) Check(countSyn(token.c_str(), usage) == expected_targets[usage], "countSyn");

  std::vector<std::string> ids, senses;
  ForEachAnnotationKey(token.c_str(), nullptr, [&](const char* key) { ids.push_back(key); });
  ForEachAnnotationKey(token.c_str(), word, [&](const char* key) { senses.push_back(key); });
  Check(ids == PlainKeys(token, nullptr), "synset ids");
  Check(senses == PlainKeys(token, &word_part), "sense keys");
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  if (size == 0) return 0;
  const size_t capacity = 1 + data[0] % 64;
  data++;
  size--;
  // A file that opens as a compressed stream is decompressed (and refused
  // when corrupt): the plain token rules are what is checked here.
  if (DetectCompression(data, size) != Compression::kNone) return 0;
  fuzz::MemoryFile file(data, size);
  CorpusStream in;
  if (!OpenCorpus(&in, file.path.c_str())) abort();
  in.capacity = capacity;  // the buffer stays larger; reads take this much
  std::vector<std::string> tokens;
  char token[kTokenBufferSize];
  for (;;) {
    ReadWord(token, &in);
    if (in.eof) break;
    fuzz::Check(strlen(token) <= static_cast<size_t>(kTokenMaxLength), "token length");
    tokens.push_back(token);
  }
  fuzz::Check(tokens == fuzz::PlainTokens(data, size), "tokens");
  for (const std::string& t : tokens) fuzz::CheckToken(t);
  return 0;
}
