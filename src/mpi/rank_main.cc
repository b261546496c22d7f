// The lumora program of the MPI build: every rank of the job runs it with
// the same command line.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/run.h"
#include "cli/command_line.h"
#include "mpi/rank_run.h"

int main(int argc, char** argv) {
  using namespace lumora;
  int provided;
  // Only the main thread calls MPI (a failing training thread ends the job).
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (argc == 1 || WantsHelp(argc, argv)) {
    if (rank == 0) {
      PrintHelp();
      PrintRankHelp();
    }
    MPI_Finalize();
    return 0;
  }
  if (rank == 0) {
    std::vector<char*> others = WithoutCombineOptions(argc, argv);
    for (const std::string& warning : UnknownOptionWarnings(static_cast<int>(others.size()), others.data()))
      fputs(warning.c_str(), stderr);
  }
  int status = ExitStatusOf([&] {
    const Settings settings = ReadSettings(argc, argv);
    const CombineSettings combine = ReadCombineSettings(argc, argv);
    // The ranks share the command line: rank 0's checks hold for all.
    if (rank == 0) {
      ValidateSettings(settings);
      ValidateCombineSettings(combine);
      CheckOutputPaths(settings);
      CheckCorpus(settings);
      CheckMemoryNeeds(settings);
    }
    TrainAsRank(MPI_COMM_WORLD, settings, combine);
  });
  fflush(stdout);
  // A failing rank ends the whole job after its message, rather than leave
  // the others waiting for it.
  if (status != 0) MPI_Abort(MPI_COMM_WORLD, status);
  MPI_Finalize();
  return 0;
}
