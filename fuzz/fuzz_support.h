#pragma once
// What the fuzz targets share: inputs as files, and property checks.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>


namespace lumora::fuzz {

// A property that failed ends the run as a crash, which libFuzzer keeps.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
  }
}

// The input as a file that lives in memory; `path` opens it.
struct MemoryFile {
  int fd = -1;
  std::string path;
  MemoryFile(const uint8_t* data, size_t size) {
    fd = memfd_create("lumora_fuzz", 0);
    if (fd < 0) abort();
    for (size_t done = 0; done < size;) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) abort();
      done += static_cast<size_t>(n);
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { close(fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
};

// Standard output carries only the program's statistics lines here.
inline void SilenceStdout() {
  if (!freopen("/dev/null", "w", stdout)) abort();
}

}  // namespace lumora::fuzz
