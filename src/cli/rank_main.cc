// The lumora program of the MPI build: every rank of the job runs it, each
// with the command line mpirun gives it, which must be the same everywhere.
#include <mpi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/version.h"
#include "cli/command_line.h"
#include "cli/rank_options.h"
#include "cli/trainer_errors.h"
#include "mpi/rank_agreement.h"
#include "mpi/rank_run.h"
#include "run/preflight.h"

#ifdef LUMORA_FAILING_RANK
// The test build of this program: there worker 1 of rank
// LUMORA_FAILING_RANK fails as it starts, as one that lost its corpus
// would, while the other ranks train on.
static void WorkerStarts(int rank, long long worker) {
  if (rank == LUMORA_FAILING_RANK && worker == 1)
    lumora::Fail("training worker 1 of rank %d fails here (a test build)", rank);
}
#endif

int main(int argc, char** argv) {
  using namespace lumora;
  int provided;
  // Only the main thread calls MPI.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (argc == 1 || WantsHelp(argc, argv)) {
    if (rank == 0) {
      PrintHelp();
      if (argc > 1) PrintMoreHelp();
      PrintRankHelp();
    }
    MPI_Finalize();
    return 0;
  }
  if (WantsVersion(argc, argv)) {
    if (rank == 0) fputs(VersionText("lumora").c_str(), stdout);
    MPI_Finalize();
    return 0;
  }
  if (rank == 0) {
    std::vector<char*> others = WithoutCombineOptions(argc, argv);
    for (const std::string& warning : UnknownOptionWarnings(static_cast<int>(others.size()), others.data()))
      fputs(warning.c_str(), stderr);
  }
  // A failure that every rank learned of together ends the job without an
  // abort: nobody waits for anybody.
  bool together = false, quiet = false;
  int status = TrainerExitStatus([&] {
    try {
      Settings settings;
      CombineSettings combine;
      // Each rank checks its own command line, and the ranks hold the same
      // one, before any work.
      OnEveryRank(MPI_COMM_WORLD, [&] {
        settings = ReadSettings(argc, argv);
        combine = ReadCombineSettings(argc, argv);
        ValidateSettings(settings);
        ValidateCombineSettings(combine);
      });
      CheckSameSettings(MPI_COMM_WORLD, settings, combine);
      OnEveryRank(MPI_COMM_WORLD, [&] {
        if (rank == 0) CheckOutputPaths(settings);  // rank 0 alone writes
        CheckCorpus(settings);
        CheckMemoryNeeds(settings);
      });
      if (!settings.output_file.empty()) CheckSameCorpus(MPI_COMM_WORLD, settings.train_file);
      std::function<void(long long)> worker_starts;
#ifdef LUMORA_FAILING_RANK
      worker_starts = [rank](long long worker) { WorkerStarts(rank, worker); };
#endif
      TrainAsRank(MPI_COMM_WORLD, settings, combine, worker_starts);
    } catch (const FailedTogether& failure) {
      together = true;
      if (failure.error) throw *failure.error;
      quiet = true;  // another rank speaks
    }
  });
  if (quiet) status = 1;
  fflush(stdout);
  // A failure on one rank alone ends the whole job after its message,
  // rather than leave the others waiting for it.
  if (status != 0 && !together) MPI_Abort(MPI_COMM_WORLD, status);
  MPI_Finalize();
  return status;
}
