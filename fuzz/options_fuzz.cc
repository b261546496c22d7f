// The option reader on any command line (arguments separated by zero bytes):
// the first occurrence of every option wins, a value is read as the rules
// say, every failure is one message line, and warnings name only arguments
// that are no option.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "cli/command_line.h"
#include "fuzz/fuzz_support.h"
#include "vocab/tokens.h"

namespace lumora::fuzz {
namespace {

const char* const kOptions[] = {
    "-size", "-train", "-save-vocab", "-read-vocab", "-debug", "-binary", "-cbow", "-alpha",
    "-output", "-window", "-sample", "-hs", "-negative", "-threads", "-iter", "-min-count",
    "-classes", "-synsets_target", "-synsets_input", "-senses", "-update", "-batch", "-save-output",
};

// Integers as the rules read them: blanks, one sign, leading digits, low 32
// bits with the sign kept.
int PlainInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
  bool minus = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) value = value * 10 + (text[i] - '0');
  if (minus) value = 0u - value;
  return static_cast<int>(value);
}

// Position of the first argument equal to `name`, or 0.
size_t FirstOf(const std::vector<std::string>& args, const char* name) {
  for (size_t i = 1; i < args.size(); i++)
    if (args[i] == name) return i;
  return 0;
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  using fuzz::Check;
  std::vector<std::string> args = {"lumora"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; i++) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  const int argc = static_cast<int>(argv.size());

  (void)WantsHelp(argc, argv.data());
  for (const std::string& warning : UnknownOptionWarnings(argc, argv.data())) {
    Check(warning.rfind("lumora: unknown option ", 0) == 0 && warning.back() == '\n', "warning form");
    // The argument may itself hold ", ignored"; the suggestion never does.
    std::string argument = warning.substr(23, warning.rfind(", ignored") - 23);
    for (const char* option : fuzz::kOptions) Check(argument != option, "warning about an option");
  }

  // The failure the rules predict: the first option in reading order whose
  // first occurrence is the last argument, or a file name too long.
  std::string expected_failure;
  for (const char* option : fuzz::kOptions) {
    size_t at = fuzz::FirstOf(args, option);
    if (at == 0) continue;
    if (at + 1 == args.size()) {
      expected_failure = std::string("Argument missing for ") + option + "\n";
      break;
    }
    bool file_option = !strcmp(option, "-train") || !strcmp(option, "-save-vocab") ||
                       !strcmp(option, "-read-vocab") || !strcmp(option, "-output") || !strcmp(option, "-save-output");
    if (file_option && args[at + 1].size() >= static_cast<size_t>(kTokenBufferSize)) {
      expected_failure = "ERROR: the file name given to " + std::string(option) + " is";
      break;
    }
  }
  std::string failure;
  Settings settings;
  try {
    settings = ReadSettings(argc, argv.data());
  } catch (const Error& error) {
    failure = ErrorLine(error, TrainerVoice());
  }
  Check(failure.substr(0, expected_failure.size()) == expected_failure && failure.empty() == expected_failure.empty(),
        "failure of ReadSettings");
  if (!failure.empty()) return 0;

  auto value = [&](const char* option) -> const std::string* {
    size_t at = fuzz::FirstOf(args, option);
    return at ? &args[at + 1] : nullptr;
  };
  auto int_or = [&](const char* option, long long fallback) {
    const std::string* v = value(option);
    return v ? static_cast<long long>(fuzz::PlainInt(*v)) : fallback;
  };
  const Settings& s = settings;
  Check(s.layer1_size == int_or("-size", 100), "-size");
  Check(s.num_threads == int_or("-threads", 12), "-threads");
  Check(s.iter == int_or("-iter", 5), "-iter");
  Check(s.classes == int_or("-classes", 0), "-classes");
  Check(s.negative == int_or("-negative", 5), "-negative");
  Check(s.cbow == int_or("-cbow", 1), "-cbow");
  const std::string* output = value("-output");
  Check(s.output_file == (output ? *output : ""), "-output");
  const std::string* rate = value("-alpha");
  float expected_alpha = rate ? static_cast<float>(strtod(rate->c_str(), nullptr)) : s.cbow ? 0.05f : 0.025f;
  Check(s.alpha == expected_alpha || (std::isnan(s.alpha) && std::isnan(expected_alpha)), "-alpha");

  std::string refusal;
  try {
    ValidateSettings(s);
  } catch (const Error& error) {
    refusal = ErrorLine(error, TrainerVoice());
  }
  Check(refusal.empty() || (refusal.rfind("ERROR: ", 0) == 0 && refusal.find('\n') == refusal.size() - 1),
        "refusal form");
  // What passes the checks can train: workers, a finite positive rate, and an
  // objective whenever there is an output.
  if (refusal.empty()) {
    Check(s.num_threads >= 1 && s.window >= 1 && s.iter >= 1 && s.layer1_size >= 0 && s.classes >= 0,
          "accepted counts");
    Check(std::isfinite(s.alpha) && s.alpha > 0, "accepted rate");
    Check(s.output_file.empty() || s.hs != 0 || s.negative > 0, "accepted objective");
  }
  return 0;
}
