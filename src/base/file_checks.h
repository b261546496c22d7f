#pragma once

// The checks every program makes on the files it is given, before any work:
// whether two names are one file, what kind of file a name is, whether it
// is compressed, and whether a result could be created there. An output may
// never be a file that the same run reads.

#include <cstddef>
#include <string>
#include <vector>

namespace lumora {

// True when the two names are one file: the same device and inode (symbolic
// and hard links count), or, for a name not yet taken, the same folder and
// last component once links are followed.
bool SameFile(const std::string& a, const std::string& b);

enum class FileKind { kMissing, kRegular, kDirectory, kFifo, kDevice, kOther };

// What `path` names, symbolic links followed.
FileKind KindOf(const std::string& path);

enum class Compression { kNone, kGzip, kBzip2, kXz, kZstd };

// The compression of a file that begins with these bytes, by its magic
// number (a text that merely begins with "BZh" is not bzip2).
Compression DetectCompression(const void* head, size_t length);
// "gzip", "bzip2", "xz", "zstd"; "plain" for none.
const char* CompressionName(Compression compression);
// The bytes DetectCompression needs to see to be sure.
constexpr size_t kCompressionMagicBytes = 10;

// The compression of the regular file `path` (kNone when it cannot be read).
Compression CompressionOfFile(const std::string& path);

// Refuses, with a message naming `what` and the file, an input that cannot
// be read as one: missing, a folder, unreadable; and, unless
// `stream_allowed`, one that is not a regular file (a FIFO or device, which
// would block or be read only once).
void CheckInputFile(const std::string& path, const char* what, bool stream_allowed);

// Refuses a result file that could not be created later: its folder (that
// of the file a symbolic link points to) must take a temporary file, an
// existing file of that name must be writable and not a folder. A device or
// FIFO is written in place and needs only the latter. Nothing is created.
void CheckCreatable(const std::string& path, const char* what);

// A file a run names, for the same-file checks: the option that names it,
// its name, and whether the run writes it.
struct NamedFile {
  std::string option;  // "-output", or a description such as "the tagger model"
  std::string path;
  bool written = false;
};

// Refuses any file written by the run that is also another file it names
// (by any name): "-output x and -input y are the same file". `Why` says what
// would be lost, when known.
void CheckWrittenFilesDistinct(const std::vector<NamedFile>& files);

}  // namespace lumora
