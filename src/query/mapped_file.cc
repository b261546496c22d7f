#include "query/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace lumora::query {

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

// 0 on success, else the errno of the failing step.
int Map(const std::string& path, bool sequential, MappedFile* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

}  // namespace

MappedFile MapFile(const std::string& path, bool sequential) {
  MappedFile out;
  int error = Map(path, sequential, &out);
  if (error != 0) Fail("%s: cannot read: %s\n", path.c_str(), strerror(error));
  return out;
}

bool TryMapFile(const std::string& path, bool sequential, MappedFile* out) {
  return Map(path, sequential, out) == 0;
}

}  // namespace lumora::query
