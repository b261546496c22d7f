/*
 * Rank 0 flattens the file size and both vocabularies into one byte string and broadcasts its
 * length, then its bytes; the other ranks read the fields back in exactly the order they were
 * written. Numbers travel as raw memory images, so the ranks must share one integer layout. Each
 * text keeps its terminating zero, by which the reader finds where the next entry starts.
 */
#include "mpi/vocab_broadcast.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vocab/vocab_table.h"

namespace lumora {

namespace {

void PutNumber(std::string& out, long long n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); }

long long TakeNumber(const char*& in) {
  long long n;
  // Copied, not read through a cast pointer: after texts of arbitrary length a number may lie at
  // an unaligned address.
  memcpy(&n, in, sizeof n);
  in += sizeof n;
  return n;
}

void PackTable(std::string& out, const Vocabulary& table) {
  PutNumber(out, table.total);
  PutNumber(out, table.size);
  for (long long i = 0; i < table.size; i++) {
    const vocab_entry& e = table.entries[i];
    PutNumber(out, e.count);
    PutNumber(out, e.annotated_count);
    out.append(e.text, strlen(e.text) + 1);
  }
}

void UnpackTable(const char*& in, Vocabulary& table) {
  table = Vocabulary();
  const long long total = TakeNumber(in);
  const long long size = TakeNumber(in);
  for (long long i = 0; i < size; i++) {
    long long count = TakeNumber(in);
    long long annotated = TakeNumber(in);
    int index = AddToTable(table, in, TextHash(in));
    vocab_entry& e = table.entries[index];
    e.count = count;
    e.annotated_count = annotated;
    in += strlen(in) + 1;
  }
  table.total = total;
  // As compact as the sort leaves rank 0's: at a million words a text
  // allocation of its own each would take about 20 MB more.
  CompactVocab(table);
}

// MPI counts are ints: large buffers go in pieces.
void BroadcastBytes(char* data, long long bytes, MPI_Comm comm) {
  // 2^30 still fits an int. For example, 2.5 * 2^30 bytes go as two full pieces and one of 2^29.
  constexpr long long kPiece = 1 << 30;
  for (long long first = 0; first < bytes; first += kPiece)
    MPI_Bcast(data + first, static_cast<int>(std::min(kPiece, bytes - first)), MPI_BYTE, 0, comm);
}

}  // namespace

void BroadcastVocabularies(MPI_Comm comm, Vocabulary& words, Vocabulary& synsets, long long& file_size) {
  int rank;
  MPI_Comm_rank(comm, &rank);
  std::string packed;
  if (rank == 0) {
    PutNumber(packed, file_size);
    PackTable(packed, words);
    PackTable(packed, synsets);
  }
  long long bytes = static_cast<long long>(packed.size());
  // The length goes first: receivers need it to size their buffer and to make the same sequence of
  // piece broadcasts as rank 0.
  MPI_Bcast(&bytes, 1, MPI_LONG_LONG, 0, comm);
  packed.resize(static_cast<size_t>(bytes));
  BroadcastBytes(packed.data(), bytes, comm);
  if (rank == 0) return;
  const char* in = packed.data();
  file_size = TakeNumber(in);
  UnpackTable(in, words);
  UnpackTable(in, synsets);
}

}  // namespace lumora
