// Time of one collective against message size: MPI_Allreduce of floats, and
// the reduce-scatter + allgather pair that the model combination sends per
// chunk (the same traffic, with each sum formed at one rank only). Run it
// under mpirun; rank 0 prints one line per size: bytes, median microseconds
// of each, and the bytes per second they reach per rank (message / time).
//
//   mpirun -np 4 --oversubscribe --bind-to none --mca btl self,vader allreduce_bench
//   mpirun -np 4 --oversubscribe --bind-to none --mca btl self,tcp allreduce_bench

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median seconds of `repeats` runs of `step`, after one untimed run; each run
// starts together on all ranks and lasts until the slowest rank is done.
template <typename Step>
double Time(int repeats, Step step) {
  step();
  std::vector<double> times;
  for (int i = 0; i < repeats; i++) {
    MPI_Barrier(MPI_COMM_WORLD);
    double begin = MPI_Wtime();
    step();
    double mine = MPI_Wtime() - begin, slowest;
    MPI_Allreduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    times.push_back(slowest);
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank, ranks;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  long long largest = 64ll << 20;
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], "--max-bytes") == 0) largest = atoll(argv[i + 1]);

  if (rank == 0) printf("%d ranks\n%12s %14s %14s %12s %12s\n", ranks, "bytes", "allreduce_us", "rs+ag_us",
                        "allred_MB/s", "rs+ag_MB/s");
  for (long long bytes = 4096; bytes <= largest; bytes *= 4) {
    long long floats = bytes / 4 / ranks * ranks;
    std::vector<float> a(floats, 1.0f + rank), b(floats), block(floats / ranks);
    int repeats = bytes <= (1 << 20) ? 50 : bytes <= (16 << 20) ? 11 : 5;
    double allreduce = Time(repeats, [&] {
      MPI_Allreduce(a.data(), b.data(), static_cast<int>(floats), MPI_FLOAT, MPI_SUM, MPI_COMM_WORLD);
    });
    double pair = Time(repeats, [&] {
      int n = static_cast<int>(floats / ranks);
      MPI_Reduce_scatter_block(a.data(), block.data(), n, MPI_FLOAT, MPI_SUM, MPI_COMM_WORLD);
      MPI_Allgather(block.data(), n, MPI_FLOAT, b.data(), n, MPI_FLOAT, MPI_COMM_WORLD);
    });
    if (rank == 0)
      printf("%12lld %14.1f %14.1f %12.0f %12.0f\n", floats * 4, allreduce * 1e6, pair * 1e6,
             floats * 4 / allreduce / 1e6, floats * 4 / pair / 1e6);
  }
  MPI_Finalize();
  return 0;
}
