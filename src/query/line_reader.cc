/*
 * Hands out lines from a buffer kept in the LineReader, so a partial line survives between calls.
 * NextLine takes a buffered line if it can and otherwise reads one more chunk, polling first when
 * it must not block.
 */
#include "query/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::query {

namespace {

bool TakeLine(LineReader* r, std::string* line) {
  size_t nl = r->buffer.find('\n', r->start);
  if (nl == std::string::npos) {
    if (!r->eof || r->start >= r->buffer.size()) return false;
    nl = r->buffer.size();
  }
  line->assign(r->buffer, r->start, nl - r->start);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  r->start = nl < r->buffer.size() ? nl + 1 : nl;
  // Handed-out bytes are dropped only once they exceed 1 MiB, so that short lines do not each
  // shift the rest of the buffer.
  if (r->start > (1u << 20)) {
    r->buffer.erase(0, r->start);
    r->start = 0;
  }
  return true;
}

// Reads once; false at the end of input.
bool Fill(LineReader* r) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(r->fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r->eof = true;
      return false;
    }
    r->buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool Ready(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A hangup counts as ready too, so Fill gets to run and set eof.
  return poll(&p, 1, 0) > 0;
}

}  // namespace

bool NextLine(LineReader* reader, bool wait, std::string* line) {
  for (;;) {
    if (TakeLine(reader, line)) return true;
    if (reader->eof) return false;
    if (!wait && !Ready(reader->fd)) return false;
    Fill(reader);
  }
}

}  // namespace lumora::query
