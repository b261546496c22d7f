#pragma once

// Fields of the TSV that lumora-query prints. A name from a binary vector
// file may hold any byte but a blank; a tab, line feed or carriage return in
// it would break the columns, so those are written \t, \n and \r, and a
// backslash \\ so that the escaping can be undone.

#include <string>
#include <string_view>

namespace lumora::query {

std::string TsvField(std::string_view text);

}  // namespace lumora::query
