#pragma once
// What the fuzz targets share: inputs as files, and the process-wide
// vocabularies emptied between inputs.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/settings.h"
#include "vocab/vocab_table.h"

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

// Frees one vocabulary's entries. Entries that a sort went over own their
// Huffman fields; before a sort those fields are unset.
inline void ReleaseEntries(vocab_entry* entries, long long size, bool sorted) {
  for (long long i = 0; i < size; i++) {
    free(entries[i].text);
    if (sorted) {
      free(entries[i].code_bits);
      free(entries[i].path_nodes);
    }
  }
}

// Default settings and both vocabularies empty, as a run has them before its
// vocabulary phase (which clears the hash tables itself).
inline void FreshVocabularies() {
  ResetSettings();
  static bool allocated = false;
  if (!allocated) {
    AllocateVocabularies();
    allocated = true;
  } else {
    vocab = static_cast<vocab_entry*>(calloc(vocab_max_size, sizeof(vocab_entry)));
    synsets_vocab = static_cast<vocab_entry*>(calloc(synsets_vocab_max_size, sizeof(vocab_entry)));
    if (!vocab || !synsets_vocab) abort();
  }
  vocab_size = synsets_vocab_size = 0;
}

// Frees what an input left in both vocabularies, `sorted` telling whether a
// sort went over them.
inline void ReleaseVocabularies(bool sorted) {
  ReleaseEntries(vocab, vocab_size, sorted);
  ReleaseEntries(synsets_vocab, synsets_vocab_size, sorted);
  free(vocab);
  free(synsets_vocab);
  vocab = synsets_vocab = nullptr;
  vocab_size = synsets_vocab_size = 0;
}

}  // namespace lumora::fuzz
