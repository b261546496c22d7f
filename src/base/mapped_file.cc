#include "base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace lumora {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    this->~MappedFile();
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data != nullptr && size > 0) munmap(const_cast<char*>(data), size);
}

namespace {

// Map's code for a file that is neither regular nor a folder.
constexpr int kNotRegular = -1;

// 0 on success, else the errno of the failing step (or kNotRegular).
int Map(const std::string& path, bool sequential, MappedFile* out) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return EISDIR;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return kNotRegular;
  }
  MappedFile mapped;
  if (st.st_size > 0) {
    // A file read once from start to end is mapped in whole at once: far
    // fewer page faults than one per page as the reader gets there.
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                   MAP_PRIVATE | (sequential ? MAP_POPULATE : 0), fd, 0);
    if (p == MAP_FAILED) {
      int e = errno;
      close(fd);
      return e;
    }
    if (sequential) madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
    mapped.data = static_cast<const char*>(p);
    mapped.size = static_cast<size_t>(st.st_size);
  }
  close(fd);
  *out = std::move(mapped);
  return 0;
}

const char* MapFailure(int error) { return error == kNotRegular ? "not a regular file" : strerror(error); }

}  // namespace

MappedFile MapFile(const std::string& path, bool sequential) {
  MappedFile out;
  int error = Map(path, sequential, &out);
  if (error != 0) Fail("%s: cannot read: %s", path.c_str(), MapFailure(error));
  return out;
}

bool TryMapFile(const std::string& path, bool sequential, MappedFile* out, const char** failure) {
  int error = Map(path, sequential, out);
  if (error != 0 && failure != nullptr) *failure = MapFailure(error);
  return error == 0;
}

}  // namespace lumora
