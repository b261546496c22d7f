/*
 * Builds the escaped copy in one pass; a special byte becomes two characters, so the result can
 * outgrow the reserved size.
 */
#include "query/tsv.h"

namespace lumora::query {

std::string TsvField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lumora::query
