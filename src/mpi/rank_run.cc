#include "mpi/rank_run.h"

#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

#include "base/fork_join.h"
#include "mpi/rank_sync.h"
#include "mpi/vocab_broadcast.h"
#include "run/driver.h"
#include "train/model.h"
#include "train/progress.h"
#include "train/worker.h"
#include "vocab/vocab_table.h"

namespace lumora {

namespace {

// Upper bound of one combination message: past a few MB the allreduce runs
// at its full rate (bench/mpi/allreduce_bench), and the buffer stays small.
constexpr long long kChunkBytes = 8ll << 20;

// Every matrix the settings use, with a fresh snapshot of its starting values
// (kept in `snapshots`). The frequent rows of a vocabulary (sorted by count)
// and of its negative-sampling rows are the first; those of its
// hierarchical-softmax rows (inner nodes, numbered from the leaves up, the
// root last) the last.
std::vector<SyncedMatrix> SnapshotMatrices(const Model& model, std::vector<Matrix>& snapshots) {
  std::vector<SyncedMatrix> matrices;
  for (const Matrix* m : {&model.syn0, &model.syn1, &model.syn1neg, &model.syn0conc, &model.syn1conc,
                          &model.syn1negconc}) {
    if (!*m) continue;  // not in use
    snapshots.emplace_back(m->size());
    memcpy(snapshots.back().data(), m->data(), m->size() * sizeof(float));
    const bool inner_nodes = m == &model.syn1 || m == &model.syn1conc;
    matrices.push_back({{m->data(), snapshots.back().data(), static_cast<long long>(m->size()) / model.layer1_stride,
                         model.layer1_stride},
                        inner_nodes});
  }
  return matrices;
}

long long Report(void* sync, long long words) { return ReportWords(*static_cast<RankSync*>(sync), words); }
void Finish(void* sync) { FinishWorker(*static_cast<RankSync*>(sync)); }

// The cores the ranks on this rank's node may run on, together.
long long NodeCores(MPI_Comm node) {
  cpu_set_t own;
  CPU_ZERO(&own);
  if (sched_getaffinity(0, sizeof(own), &own) != 0) return sysconf(_SC_NPROCESSORS_ONLN);
  unsigned long words[sizeof(cpu_set_t) / sizeof(unsigned long)];
  memcpy(words, &own, sizeof(words));
  MPI_Allreduce(MPI_IN_PLACE, words, static_cast<int>(std::size(words)), MPI_UNSIGNED_LONG, MPI_BOR, node);
  cpu_set_t all;
  memcpy(&all, words, sizeof(words));
  return CPU_COUNT(&all);
}

// The settings with the overlap decided, the same on every rank: only if
// every node has the cores for it.
CombineSettings Resolved(MPI_Comm comm, CombineSettings settings, long long threads) {
  if (settings.overlap >= 0) return settings;
  MPI_Comm node;
  MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int node_ranks;
  MPI_Comm_size(node, &node_ranks);
  int overlap = OverlapFor(settings, threads, node_ranks, NodeCores(node)) ? 1 : 0;
  MPI_Comm_free(&node);
  MPI_Allreduce(MPI_IN_PLACE, &overlap, 1, MPI_INT, MPI_MIN, comm);
  settings.overlap = overlap;
  return settings;
}

}  // namespace

void TrainAsRank(MPI_Comm comm, const Settings& command_line, const CombineSettings& asked,
                 const std::function<void(long long)>& worker_starts) {
  int rank, ranks;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  Settings settings = command_line;
  if (rank != 0) settings.debug_mode = 0;  // one rank speaks for the run
  CombineSettings combine;
  std::vector<Matrix> snapshots;
  RankSync sync;
  SharedRun shared{};
  // A failing thread stops this rank's others and its combinations; main
  // then ends the job on every rank.
  FirstFailure failure;
  sync.failure = &failure;
  PhaseHooks hooks;
  hooks.speaks = rank == 0;
  hooks.writes_result = rank == 0;
  hooks.vocabulary = [&](Vocabulary& words, Vocabulary& synsets) {
    long long file_size = 0;
    if (rank == 0) file_size = VocabularyPhase(settings, words, synsets);
    BroadcastVocabularies(comm, words, synsets, file_size);
    return file_size;
  };
  hooks.share = [&](Model& model, const Vocabulary& words, long long file_size,
                    ChunkHandout& chunks) -> const SharedRun* {
    combine = Resolved(comm, asked, settings.num_threads);
    // With one rank there is nothing to combine: the run is the plain one,
    // and its threads never stop.
    const long long report_words = ReportInterval(combine, ranks, settings.num_threads);
    StartRankSync(sync,
                  MakeCombiner(comm, kChunkBytes, static_cast<CombineRule>(RuleFor(combine, ranks)),
                               combine.bits == 16),
                  ranks > 1 ? SnapshotMatrices(model, snapshots) : std::vector<SyncedMatrix>{},
                  combine.frequent_rows, kBandFactor, ranks == 1 ? LLONG_MAX : combine.sync_words, report_words,
                  settings.num_threads, combine.overlap == 1);
    const long long first_byte = file_size * rank / ranks;
    shared = {first_byte,
              file_size * (rank + 1) / ranks - first_byte,
              words.total / ranks,
              static_cast<long long>(rank) * settings.num_threads,
              report_words,
              Report,
              Finish,
              &sync};
    // Several threads take the share's lines in chunks, as a single process
    // does the whole file's.
    const long long chunk_bytes = ChunkBytesFor(shared.bytes, settings.num_threads);
    if (combine.interleave == 1 && ranks > 1)
      PrepareChunksInTurn(chunks, file_size, chunk_bytes, settings.iter, ranks, rank);
    else
      PrepareChunks(chunks, shared.first_byte, shared.first_byte + shared.bytes, chunk_bytes, settings.iter);
    return &shared;
  };
  hooks.failure = &failure;
  hooks.while_training = [&] {
    try {
      RunCombinations(sync);
    } catch (...) {
      failure.Record(std::current_exception());
      WakeForFailure(sync);
    }
  };
  hooks.worker_starts = worker_starts;
  hooks.after_training = [&](double seconds, const Progress&) {
    if (rank != 0 || settings.debug_mode <= 0) return;
    printf("\nCombined %lld times in %.2f s (and %.2f s waiting for other ranks) of %.2f s training; "
           "%.2f s after its threads finished; exchanges %s: %.2f s arriving, %.2f s moving changes\n",
           sync.combinations, sync.stopped_seconds, sync.wait_seconds, seconds, sync.finished_seconds,
           combine.overlap == 1 ? "beside training" : "threads stopped",
           sync.combiner.arrival_seconds, sync.combiner.transfer_seconds);
  };
  RunPhases(settings, hooks);
}

}  // namespace lumora
