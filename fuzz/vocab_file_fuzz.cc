// The vocabulary file reader on any bytes: it either refuses the file with
// one message line or reads entries that lumora can write back and read
// again unchanged. The first byte is min_count (0 to 3).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fuzz/fuzz_support.h"
#include "vocab/tokens.h"
#include "vocab/vocab_file.h"

namespace lumora::fuzz {
namespace {

using Entries = std::vector<std::pair<std::string, long long>>;

// Reads `path`; false when the reader refuses it (its message one line).
bool Read(const std::string& path, int min, Entries* entries, long long* total) {
  const VocabSettings settings{min, 0};
  Vocabulary words;
  try {
    ReadVocab(path, settings, words);
  } catch (const Error& error) {
    std::string message = ErrorLine(error, TrainerVoice());
    Check(!message.empty() && message.back() == '\n' && message.find('\n') == message.size() - 1,
          "one-line message");
    return false;
  }
  entries->clear();
  for (long long i = 0; i < words.size; i++) entries->emplace_back(words.entries[i].text, words.entries[i].count);
  *total = words.total;
  return true;
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumora::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  using fuzz::Check;
  if (size == 0) return 0;
  const int min = data[0] % 4;
  fuzz::MemoryFile file(data + 1, size - 1);
  fuzz::Entries entries;
  long long total = 0;
  if (!fuzz::Read(file.path, min, &entries, &total)) return 0;

  Check(!entries.empty() && entries[0].first == kEosToken, "entry 0 is </s>");
  long long sum = 0;
  bool saturated = false;
  for (size_t i = 0; i < entries.size(); i++) {
    for (size_t j = 0; j < i; j++) Check(entries[i].first != entries[j].first, "distinct words");
    if (i > 1) Check(entries[i - 1].second >= entries[i].second, "falling counts");
    if (i > 0) Check(entries[i].second >= min, "min_count");
    if (__builtin_add_overflow(sum, entries[i].second, &sum)) saturated = true;
  }
  if (!saturated) Check(total == sum, "total");

  // What lumora writes from these entries reads back as the same entries,
  // unless one is the empty word (a token that begins with a zero byte),
  // which the format cannot hold.
  for (const auto& entry : entries)
    if (entry.first.empty()) return 0;
  std::string written;
  for (const auto& [text, count] : entries) written += text + " " + std::to_string(count) + "\n";
  fuzz::MemoryFile again(reinterpret_cast<const uint8_t*>(written.data()), written.size());
  fuzz::Entries reread;
  long long reread_total = 0;
  Check(fuzz::Read(again.path, min, &reread, &reread_total), "written file accepted");
  Check(reread == entries, "round trip");
  return 0;
}
