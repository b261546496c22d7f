#include "dist/rank_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/error.h"
#include "base/large_array.h"
#include "output/output.h"
#include "cli/run.h"
#include "cli/settings.h"
#include "dist/rank_sync.h"
#include "dist/vocab_broadcast.h"
#include "train/model.h"
#include "train/worker.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

// Upper bound of one combination message: past a few MB the allreduce runs
// at its full rate (bench/mpi/allreduce_bench), and the buffer stays small.
constexpr long long kChunkBytes = 8ll << 20;

// Every matrix the settings use, with a fresh snapshot of its starting values.
std::vector<CombinedMatrix> SnapshotMatrices() {
  std::vector<CombinedMatrix> matrices;
  auto add = [&](float* values, long long rows) {
    size_t bytes = static_cast<size_t>(rows * layer1_stride) * sizeof(float);
    float* snapshot = static_cast<float*>(AllocateLargeArray(bytes));
    memcpy(snapshot, values, bytes);
    matrices.push_back({values, snapshot, rows, layer1_stride});
  };
  add(syn0, vocab_size);
  if (hs) add(syn1, vocab_size);
  if (negative > 0) add(syn1neg, vocab_size);
  add(syn0conc, synsets_vocab_size);
  if (hs) add(syn1conc, synsets_vocab_size);
  if (negative > 0) add(syn1negconc, synsets_vocab_size);
  return matrices;
}

long long Report(void* sync, long long words) { return ReportWords(*static_cast<RankSync*>(sync), words); }
void Finish(void* sync) { FinishWorker(*static_cast<RankSync*>(sync)); }
void Combinations(void* sync) { RunCombinations(*static_cast<RankSync*>(sync)); }
// A training thread's failure ends every rank, not just this one. It is
// called from that thread while the main thread waits for the workers; of
// several threads failing at once only the first calls MPI (two at once may
// crash it), the others wait to be ended with it.
void EndRun(int status) {
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true)) MPI_Abort(MPI_COMM_WORLD, status);
  for (;;) pause();
}

}  // namespace

long long ReadSyncWords(int argc, char** argv) {
  int i = ArgPos(const_cast<char*>("-sync-words"), argc, argv);
  return i > 0 ? ParseIntOption(argv[i + 1]) : DEFAULT_SYNC_WORDS;
}

void ValidateSyncWords(long long sync_words) {
  if (sync_words < 1) Fail("ERROR: -sync-words must be at least 1 (got %lld)\n", sync_words);
}

void PrintRankHelp() {
  printf("Parameters of a run over MPI (every rank reads the corpus; rank 0 writes the results):\n");
  printf("\t-sync-words <int>\n");
  printf("\t\tCombine the ranks' models every <int> words each rank has read; default is %lld\n",
         DEFAULT_SYNC_WORDS);
}

void TrainAsRank(MPI_Comm comm, long long sync_words) {
  int rank, ranks;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  if (rank == 0) printf("Starting training using file %s\n", train_file);
  starting_alpha = alpha;
  if (rank == 0) VocabularyPhase();
  BroadcastVocabularies(comm);
  if (rank != 0) debug_mode = 0;  // one rank speaks for the run
  if (output_file[0] == 0) return;
  PrepareModel();

  RankSync sync;
  // With one rank there is nothing to combine: the run is the plain one.
  StartRankSync(sync, comm, ranks > 1 ? SnapshotMatrices() : std::vector<CombinedMatrix>{}, sync_words,
                num_threads, kChunkBytes);
  const long long first_byte = file_size * rank / ranks;
  SharedRun run{first_byte, file_size * (rank + 1) / ranks - first_byte, train_words / ranks, Report, Finish, EndRun,
                &sync};
  shared_run = &run;
  double begin = MPI_Wtime();
  start = static_cast<long long>(clock());
  RunWorkers(Combinations, &sync);
  double seconds = MPI_Wtime() - begin;
  shared_run = nullptr;
  if (rank != 0) return;
  if (debug_mode > 0)
    printf("\nCombined %lld times in %.2f s of %.2f s training\n", sync.combinations, sync.combine_seconds, seconds);
  SaveOutput();
}

}  // namespace lumora
