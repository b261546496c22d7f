#include "base/option_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/error.h"
#include "base/numbers.h"

namespace lumora {

OptionList ReadOptions(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  OptionList options;
  // The argument after a name is its value whatever it looks like: "-input -output" gives -input
  // the value "-output".
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      std::string nearest = NearestName(name, names);
      Fail("unknown option %s%s", Printable(name).c_str(),
           nearest.empty() ? "" : ("; did you mean " + nearest + "?").c_str());
    }
    if (i + 1 >= args.size()) Fail("%s needs a value", name.c_str());
    options.given.emplace_back(name, args[i + 1]);
  }
  return options;
}

const std::string* FirstValue(const OptionList& options, std::string_view name) {
  // The pointer returned leads into `options`, so it is valid only while that list lives
  // unchanged.
  for (const auto& [given, value] : options.given)
    if (given == name) return &value;
  return nullptr;
}

long long WholeOptionValue(std::string_view name, const std::string& value, long long low, long long high) {
  long long number;
  // The order matters: `number` has no value until the parse succeeds.
  if (ParseWholeNumber(value, &number) && number >= low && number <= high) return number;
  std::string shown = Printable(value);
  if (low == LLONG_MIN && high == LLONG_MAX)
    Fail("%.*s takes a whole number, not '%s'", static_cast<int>(name.size()), name.data(), shown.c_str());
  Fail("%.*s takes a whole number from %lld to %lld, not '%s'", static_cast<int>(name.size()), name.data(), low, high,
       shown.c_str());
}

double RealOptionValue(std::string_view name, const std::string& value, double low, double high) {
  double number;
  if (ParseRealNumber(value, &number) && number >= low && number <= high) return number;
  Fail("%.*s takes a number from %g to %g, not '%s'", static_cast<int>(name.size()), name.data(), low, high,
       Printable(value).c_str());
}

bool AsksForHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "-h" || a == "-help" || a == "--help"; });
}

namespace {

// Edits (insertion, deletion, substitution, swap of neighbours) between two
// texts of at most kCompared bytes, letter case ignored.
constexpr size_t kCompared = 40;
// d[i][j] is the distance between the first i bytes of a and the first j of b. Both texts must fit
// in kCompared, as the arrays have fixed sizes; NearestName checks this before calling.
size_t EditDistance(std::string_view a, std::string_view b) {
  size_t d[kCompared + 1][kCompared + 1];
  char x[kCompared], y[kCompared];
  for (size_t i = 0; i < a.size(); i++) x[i] = static_cast<char>(tolower(static_cast<unsigned char>(a[i])));
  for (size_t j = 0; j < b.size(); j++) y[j] = static_cast<char>(tolower(static_cast<unsigned char>(b[j])));
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    d[i][0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      // A swap of neighbours costs one edit, where two substitutions would cost two: "tu" against
      // "ut" gives 1.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) best = std::min(best, d[i - 2][j - 2] + 1);
      d[i][j] = best;
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(std::string_view name, const std::vector<std::string>& names) {
  // Long arguments are no typo of an option.
  if (name.size() > kCompared) return "";
  std::string best;
  size_t best_distance = 0;
  for (const std::string& candidate : names) {
    if (candidate.size() > kCompared) continue;
    // Short names are close only one edit away, so that -x suggests nothing.
    size_t allowed = candidate.size() <= 5 ? 1 : 2;
    // Texts whose lengths differ by more are further apart.
    if (name.size() > candidate.size() + allowed || candidate.size() > name.size() + allowed) continue;
    size_t distance = EditDistance(name, candidate);
    // The strict comparison keeps the earlier name in `names` on a tie.
    if (distance <= allowed && (best.empty() || distance < best_distance)) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace lumora
