#include "dist/rank_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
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

// The rows of the `count` most frequent entries of each matrix: the first
// rows of a vocabulary (sorted by count) and of its negative-sampling rows,
// the last of its hierarchical-softmax rows (inner nodes, numbered from the
// leaves up, the root last).
std::vector<CombinedMatrix> FrequentRows(const std::vector<CombinedMatrix>& matrices, long long count) {
  std::vector<CombinedMatrix> frequent;
  for (const CombinedMatrix& m : matrices) {
    long long rows = std::min(count, m.rows);
    long long first = m.values == syn1 || m.values == syn1conc ? m.rows - rows : 0;
    frequent.push_back({m.values + first * m.stride, m.snapshot + first * m.stride, rows, m.stride});
  }
  return frequent;
}

// Tiers of `first_rows`, TIER_FACTOR times as many, and so on, up to all rows.
std::vector<std::vector<CombinedMatrix>> Tiers(const std::vector<CombinedMatrix>& matrices, long long first_rows) {
  long long largest = 0;
  for (const CombinedMatrix& m : matrices) largest = std::max(largest, m.rows);
  std::vector<std::vector<CombinedMatrix>> tiers;
  for (long long rows = first_rows; rows > 0 && rows < largest; rows *= TIER_FACTOR)
    tiers.push_back(FrequentRows(matrices, rows));
  tiers.push_back(matrices);
  return tiers;
}

long long OptionValue(const char* name, long long fallback, int argc, char** argv) {
  int i = ArgPos(const_cast<char*>(name), argc, argv);
  return i > 0 ? ParseIntOption(argv[i + 1]) : fallback;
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

CombineSettings ReadCombineSettings(int argc, char** argv) {
  CombineSettings settings;
  settings.sync_words = OptionValue("-sync-words", settings.sync_words, argc, argv);
  settings.frequent_rows = OptionValue("-sync-rows", settings.frequent_rows, argc, argv);
  settings.rule = static_cast<int>(OptionValue("-sync-rule", settings.rule, argc, argv));
  return settings;
}

std::vector<char*> WithoutCombineOptions(int argc, char** argv) {
  std::vector<char*> kept;
  for (int a = 0; a < argc; a++) {
    bool ours = a > 0 && (strcmp(argv[a], "-sync-words") == 0 || strcmp(argv[a], "-sync-rows") == 0 ||
                          strcmp(argv[a], "-sync-rule") == 0);
    if (ours) a++;  // and its value
    else kept.push_back(argv[a]);
  }
  return kept;
}

void ValidateCombineSettings(const CombineSettings& settings) {
  if (settings.sync_words < 1) Fail("ERROR: -sync-words must be at least 1 (got %lld)\n", settings.sync_words);
  if (settings.frequent_rows < 0) Fail("ERROR: -sync-rows must not be negative (got %lld)\n", settings.frequent_rows);
  if (settings.rule < 0 || settings.rule > 2) Fail("ERROR: -sync-rule must be 0, 1 or 2 (got %d)\n", settings.rule);
}

void PrintRankHelp() {
  const CombineSettings d;
  printf("Parameters of a run over MPI (every rank reads the corpus; rank 0 writes the results):\n");
  printf("\t-sync-words <int>\n");
  printf("\t\tCombine the ranks' models every <int> words each rank has read; default is %lld\n", d.sync_words);
  printf("\t-sync-rows <int>\n");
  printf("\t\tEach combination covers the rows of the <int> most frequent words and synsets, every %lldth\n",
         TIER_FACTOR);
  printf("\t\t%lld times as many, and so on up to all rows; default is %lld (0 = all rows every time)\n",
         TIER_FACTOR, d.frequent_rows);
  printf("\t-sync-rule <int>\n");
  printf("\t\tApply the sum of the ranks' changes of a row (0), divide it by the ranks that changed the row (1),\n");
  printf("\t\tor by how far their changes agree (2); default is %d\n", d.rule);
}

void TrainAsRank(MPI_Comm comm, const CombineSettings& settings) {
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
  std::vector<CombinedMatrix> matrices = ranks > 1 ? SnapshotMatrices() : std::vector<CombinedMatrix>{};
  // One rank alone never stops its threads.
  StartRankSync(sync, MakeCombiner(comm, kChunkBytes, static_cast<CombineRule>(settings.rule)),
                Tiers(matrices, settings.frequent_rows), ranks == 1 ? LLONG_MAX : settings.sync_words, TIER_FACTOR,
                num_threads);
  const long long first_byte = file_size * rank / ranks;
  SharedRun run{first_byte,        file_size * (rank + 1) / ranks - first_byte,
                train_words / ranks,   static_cast<long long>(rank) * num_threads,
                Report,            Finish,
                EndRun,            &sync};
  shared_run = &run;
  double begin = MPI_Wtime();
  start = static_cast<long long>(clock());
  RunWorkers(Combinations, &sync);
  double seconds = MPI_Wtime() - begin;
  shared_run = nullptr;
  if (rank != 0) return;
  if (debug_mode > 0)
    printf("\nCombined %lld times in %.2f s (and %.2f s waiting for other ranks) of %.2f s training\n",
           sync.combinations, sync.combine_seconds, sync.wait_seconds, seconds);
  WriteResult();
}

}  // namespace lumora
