#pragma once

#include <cstdio>
#include <string>

namespace lumora {

// Result files (vectors, classes, vocabulary) are written whole or not at
// all. The bytes go to a temporary file `.name.XXXXXX` in the target's
// folder, which is flushed, synced and renamed over the target only once the
// last byte is written; on any failure, when the writer is destroyed
// unfinished (a failure thrown past it), and when the process ends by exit()
// or SIGINT, SIGTERM or SIGHUP before that, the temporary file is
// removed and an earlier file of the target's name stays as it was. A kill
// -9 leaves at worst the stray temporary file.
//
// A target that is a symbolic link is followed: the file it points to is
// replaced and the link stays. A target that exists but is not a regular
// file (/dev/null, a FIFO, a terminal) cannot be replaced by a rename and is
// written in place. The new file gets the permission bits of the file it
// replaces, or 0666 less the umask for a new name, as a plain open would.
struct ResultFile {
  ResultFile() = default;
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  // A file not committed is removed when its writer goes, a failure
  // thrown past it included.
  ~ResultFile();

  FILE* file = nullptr;
  std::string target;  // the final name, symbolic links followed
  std::string temp;    // the temporary file; empty when writing in place
};

// Follows symbolic links (also dangling ones) to the name that a write
// through `path` would create or replace.
std::string FollowLinks(const std::string& path);

// The folder of a path: "." for a bare name.
std::string FolderOf(const std::string& path);

// Starts writing `path`. False with errno set when no file can be created.
bool OpenResultFile(ResultFile* out, const char* path);

// Finishes the file: flush, sync, close, rename. False with errno set when
// any step fails; the temporary file is then removed.
bool CommitResultFile(ResultFile* out);

// Closes and removes the temporary file.
void AbandonResultFile(ResultFile* out);

}  // namespace lumora
