/*
 * Answers questions about the files a run names: whether two names lead to one file, what kind of
 * file a name is, how it is compressed, and whether it can be read or created. SameFile and
 * CheckCreatable first pass the name through FollowLinks, so that a link is judged by where a
 * write would land. The Check functions throw through Fail at the first trouble and return quietly
 * otherwise.
 */
#include "base/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/result_file.h"

namespace lumora {

namespace {

// What a file name stands for: the file it names, or, for a name not yet
// taken, its folder and last component.
struct FileIdentity {
  bool exists = false;
  // Device and inode are those of the file when it exists, otherwise those of its folder.
  dev_t device = 0;
  ino_t inode = 0;
  // Left empty for an existing file, so that two hard links with different names compare equal.
  std::string base;
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  std::string target = FollowLinks(path);
  struct stat status;
  if (stat(target.c_str(), &status) == 0) {
    id.exists = true;
  } else {
    size_t slash = target.find_last_of('/');
    id.base = slash == std::string::npos ? target : target.substr(slash + 1);
    // With no folder to identify either, the whole target stands in as the base, and two such
    // names match only when they are spelled alike after links are followed.
    if (stat(FolderOf(target).c_str(), &status) != 0) return FileIdentity{false, 0, 0, target};
  }
  id.device = status.st_dev;
  id.inode = status.st_ino;
  return id;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity x = IdentityOf(a), y = IdentityOf(b);
  // For "x/new" and "x/sub/../new", neither yet taken, both sides hold exists false, the inode of
  // x and the base "new", so they are one file.
  return x.exists == y.exists && x.device == y.device && x.inode == y.inode && x.base == y.base;
}

FileKind KindOf(const std::string& path) {
  struct stat status;
  // stat follows links, so a dangling link counts as missing, as does a name that cannot be looked
  // up.
  if (stat(path.c_str(), &status) != 0) return FileKind::kMissing;
  if (S_ISREG(status.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(status.st_mode)) return FileKind::kDirectory;
  if (S_ISFIFO(status.st_mode)) return FileKind::kFifo;
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

// Each length test comes before its comparison, so bytes past length are not read. The bzip2 test
// looks at 4 + 6 = 10 bytes; a shorter head is never taken for bzip2.
Compression DetectCompression(const void* bytes, size_t length) {
  const unsigned char* head = static_cast<const unsigned char*>(bytes);
  if (length >= 2 && head[0] == 0x1f && head[1] == 0x8b) return Compression::kGzip;
  // The literal is split because the 7 is a hexadecimal digit and would otherwise be read as part
  // of the \xfd escape. The magic holds a NUL, which memcmp compares like any other byte.
  if (length >= 6 && memcmp(head, "\xfd" "7zXZ\0", 6) == 0) return Compression::kXz;
  if (length >= 4 && memcmp(head, "\x28\xb5\x2f\xfd", 4) == 0) return Compression::kZstd;
  // A bzip2 stream goes on with a block size digit and the magic of a block
  // or of the stream's end; a text that merely begins with "BZh" does not.
  if (length >= 10 && memcmp(head, "BZh", 3) == 0 && head[3] >= '1' && head[3] <= '9' &&
      (memcmp(head + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 || memcmp(head + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0))
    return Compression::kBzip2;
  return Compression::kNone;
}

const char* CompressionName(Compression compression) {
  switch (compression) {
    case Compression::kGzip: return "gzip";
    case Compression::kBzip2: return "bzip2";
    case Compression::kXz: return "xz";
    case Compression::kZstd: return "zstd";
    case Compression::kNone: break;
  }
  return "plain";
}

Compression CompressionOfFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Compression::kNone;
  struct stat status;
  unsigned char head[kCompressionMagicBytes];
  ssize_t length = 0;
  // Asks about the open descriptor, so the file that is checked is the one that is read. A FIFO or
  // device is not read, which would take bytes from it.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) length = read(fd, head, sizeof(head));
  close(fd);
  return length > 0 ? DetectCompression(head, static_cast<size_t>(length)) : Compression::kNone;
}

void CheckInputFile(const std::string& path, const char* what, bool stream_allowed) {
  // Made before the system calls, so that no other work comes between a failing call and the use
  // of errno.
  const std::string shown = Printable(path);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) Fail("cannot read the %s %s: %s", what, shown.c_str(), strerror(errno));
  // Tested before stream_allowed is looked at, so a folder is refused even where streams are
  // welcome.
  if (S_ISDIR(status.st_mode)) Fail("the %s %s is a folder", what, shown.c_str());
  if (!S_ISREG(status.st_mode) && !stream_allowed)
    Fail("the %s %s is not a regular file (a pipe, FIFO or device)", what, shown.c_str());
  if (access(path.c_str(), R_OK) != 0) Fail("cannot read the %s %s: %s", what, shown.c_str(), strerror(errno));
}

void CheckCreatable(const std::string& path_given, const char* what) {
  const std::string shown = Printable(path_given);
  const char* path = shown.c_str();
  std::string target = FollowLinks(path_given);
  struct stat status;
  bool exists = stat(target.c_str(), &status) == 0;
  if (exists) {
    if (S_ISDIR(status.st_mode)) Fail("the %s %s is a directory", what, path);
    if (access(target.c_str(), W_OK) != 0) Fail("cannot write the %s %s: %s", what, path, strerror(errno));
    if (!S_ISREG(status.st_mode)) return;
  }
  // An existing regular file comes here too: being writable is not enough, its folder must also
  // take new entries.
  std::string folder = FolderOf(target);
  const std::string folder_shown = Printable(folder);
  if (stat(folder.c_str(), &status) != 0)
    Fail("cannot create the %s %s: folder %s does not exist", what, path, folder_shown.c_str());
  if (!S_ISDIR(status.st_mode))
    Fail("cannot create the %s %s: %s is not a folder", what, path, folder_shown.c_str());
  // Adding an entry to a folder takes search permission as well as write permission.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    Fail("cannot create the %s %s: %s", what, path, strerror(errno));
}

void CheckWrittenFilesDistinct(const std::vector<NamedFile>& files) {
  for (size_t i = 0; i < files.size(); i++) {
    if (!files[i].written || files[i].path.empty()) continue;
    for (size_t j = 0; j < files.size(); j++) {
      // A pair of written files is compared once, from the lower index; a written and a read file
      // are compared from the written one, wherever it stands. With files 0 and 1 written and 2
      // read, the pairs are 0-1, 0-2 and 1-2. Two files that are only read may be the same.
      if (j == i || files[j].path.empty() || (files[j].written && j < i)) continue;
      if (SameFile(files[i].path, files[j].path))
        Fail("%s %s and %s %s are the same file: %s", files[i].option.c_str(), Printable(files[i].path).c_str(),
             files[j].option.c_str(), Printable(files[j].path).c_str(),
             files[j].written ? "one result would overwrite the other" : "the result would overwrite what the run reads");
    }
  }
}

}  // namespace lumora
