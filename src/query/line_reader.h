#pragma once

// Lines from a file descriptor, with a way to ask whether another line is
// ready without waiting: queries that arrive together are answered together,
// and a query typed alone is answered at once.

#include <string>

namespace lumora::query {

struct LineReader {
  int fd = 0;
  std::string buffer;
  size_t start = 0;  // first byte not yet handed out
  bool eof = false;
};

// The next line (without its line feed or carriage return). With `wait`
// false it returns false rather than blocking when no whole line is ready;
// with `wait` true it returns false only at the end of input. The last line
// counts even without a line feed.
bool NextLine(LineReader* reader, bool wait, std::string* line);

}  // namespace lumora::query
