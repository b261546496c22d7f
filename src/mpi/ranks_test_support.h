#pragma once
// Helpers of the tests that run as several MPI ranks.

#include <mpi.h>

#include <cstring>
#include <vector>

inline int Rank() {
  int rank;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

inline int Ranks() {
  int ranks;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  return ranks;
}

// True on every rank when all ranks hold the same bytes.
inline bool SameOnAllRanks(const std::vector<float>& values) {
  std::vector<float> first = values;
  MPI_Bcast(first.data(), static_cast<int>(first.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
  int same = memcmp(first.data(), values.data(), values.size() * sizeof(float)) == 0;
  MPI_Allreduce(MPI_IN_PLACE, &same, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return same != 0;
}
