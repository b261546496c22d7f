#include "mpi/rank_run.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/run.h"
#include "cli/command_line.h"
#include "mpi/rank_sync.h"
#include "mpi/vocab_broadcast.h"
#include "train/progress.h"
#include "train/schedule.h"
#include "train/model.h"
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

// The value of a combination option: a whole decimal number, all of it
// (these options are read strictly, unlike the trainer's, whose values wrap
// to 32 bits: -sync-words 5000000000 must not quietly become 705032704).
long long WholeNumber(const char* name, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE)
    Fail("%s takes a whole number (got \"%s\")", name, text);
  return value;
}

long long OptionValue(const char* name, long long fallback, int argc, char** argv) {
  int i = ArgPos(const_cast<char*>(name), argc, argv);
  return i > 0 ? WholeNumber(name, argv[i + 1]) : fallback;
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

CombineSettings ReadCombineSettings(int argc, char** argv) {
  CombineSettings settings;
  settings.sync_words = OptionValue("-sync-words", settings.sync_words, argc, argv);
  settings.frequent_rows = OptionValue("-sync-rows", settings.frequent_rows, argc, argv);
  settings.rule = OptionValue("-sync-rule", settings.rule, argc, argv);
  settings.bits = OptionValue("-sync-bits", settings.bits, argc, argv);
  // Not given, the overlap is decided from the cores (-1); given, it must be 0 or 1.
  if (int i = ArgPos(const_cast<char*>("-sync-overlap"), argc, argv); i > 0) {
    settings.overlap = WholeNumber("-sync-overlap", argv[i + 1]);
    settings.overlap_given = true;
  }
  settings.interleave = OptionValue("-interleave", settings.interleave, argc, argv);
  return settings;
}

std::vector<char*> WithoutCombineOptions(int argc, char** argv) {
  static const char* const kOptions[] = {"-sync-words", "-sync-rows",    "-sync-rule",
                                         "-sync-bits",  "-sync-overlap", "-interleave"};
  std::vector<char*> kept;
  for (int a = 0; a < argc; a++) {
    bool ours = a > 0 && std::any_of(std::begin(kOptions), std::end(kOptions),
                                     [&](const char* name) { return strcmp(argv[a], name) == 0; });
    if (ours) a++;  // and its value
    else kept.push_back(argv[a]);
  }
  return kept;
}

void PrintRankHelp() {
  const CombineSettings d;
  printf("Parameters of a run over MPI (every rank reads the corpus; rank 0 writes the results):\n");
  printf("\t-sync-words <int>\n");
  printf("\t\tCombine the ranks' models every <int> words each rank has read; default is %lld\n", d.sync_words);
  printf("\t-sync-rows <int>\n");
  printf("\t\tEvery combination covers the rows of the <int> most frequent words and synsets, the rows of the\n");
  printf("\t\tnext %lld times as many every %lldth time, and so on; default is %lld (0 = all rows every time)\n",
         kBandFactor - 1, kBandFactor, d.frequent_rows);
  printf("\t-sync-rule <int>\n");
  printf("\t\tApply the sum of the ranks' changes of a row (0), divide it by the ranks that changed the row (1),\n");
  printf("\t\tor by how far their changes agree (2); default: 0 while (ranks - 1) x -sync-words, twice that with\n");
  printf("\t\t-sync-overlap 1, is at most %lld, 2 beyond\n", kSumRuleMaxUnseenWords);
  printf("\t-sync-bits <int>\n");
  printf("\t\tSend the changes as 16- or 32-bit floats; default is %lld\n", d.bits);
  printf("\t-interleave <int>\n");
  printf("\t\tThe ranks take the corpus's chunks in turn (1), or rank r of p trains its bytes from r/p to (r+1)/p\n");
  printf("\t\t(0); default is %lld\n", d.interleave);
  printf("\t-sync-overlap <int>\n");
  printf("\t\tExchange the changes while the threads train on (1), or let them wait for it (0); default: 1 where\n");
  printf("\t\tevery rank has a core to spare beside its threads, else 0\n");
}

void TrainAsRank(MPI_Comm comm, const Settings& command_line, const CombineSettings& asked,
                 const std::function<void(long long)>& worker_starts) {
  int rank, ranks;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  Settings settings = command_line;
  if (rank != 0) settings.debug_mode = 0;  // one rank speaks for the run
  if (rank == 0) printf("Starting training using file %s\n", settings.train_file.c_str());
  fflush(stdout);
  Vocabulary words;
  Vocabulary synsets;
  long long file_size = 0;
  if (rank == 0) file_size = VocabularyPhase(settings, words, synsets);
  BroadcastVocabularies(comm, words, synsets, file_size);
  if (settings.output_file.empty()) return;
  Model model;
  PrepareModel(settings, words, synsets, model);

  const CombineSettings combine = Resolved(comm, asked, settings.num_threads);
  // With one rank there is nothing to combine: the run is the plain one, and
  // its threads never stop.
  std::vector<Matrix> snapshots;
  const long long report_words = ReportInterval(combine, ranks, settings.num_threads);
  RankSync sync;
  StartRankSync(sync,
                MakeCombiner(comm, kChunkBytes, static_cast<CombineRule>(RuleFor(combine, ranks)), combine.bits == 16),
                ranks > 1 ? SnapshotMatrices(model, snapshots) : std::vector<SyncedMatrix>{}, combine.frequent_rows,
                kBandFactor, ranks == 1 ? LLONG_MAX : combine.sync_words, report_words, settings.num_threads,
                combine.overlap == 1);
  const long long first_byte = file_size * rank / ranks;
  const SharedRun shared{first_byte,
                         file_size * (rank + 1) / ranks - first_byte,
                         words.total / ranks,
                         static_cast<long long>(rank) * settings.num_threads,
                         report_words,
                         Report,
                         Finish,
                         &sync};
  Progress progress(settings.alpha, static_cast<long long>(clock()));
  // Several threads take the share's lines in chunks, as a single process
  // does the whole file's.
  ChunkHandout chunks;
  const long long chunk_bytes = ChunkBytesFor(shared.bytes, settings.num_threads);
  if (combine.interleave == 1 && ranks > 1)
    PrepareChunksInTurn(chunks, file_size, chunk_bytes, settings.iter, ranks, rank);
  else
    PrepareChunks(chunks, shared.first_byte, shared.first_byte + shared.bytes, chunk_bytes, settings.iter);
  const TrainingRun run{&settings, &words, &synsets, &model, &progress, file_size, &chunks, &shared};
  double begin = MPI_Wtime();
  // A failing thread stops this rank's others and its combinations; main
  // then ends the job on every rank.
  FirstFailure failure;
  sync.failure = &failure;
  RunWorkers(run, failure, [&] {
    try {
      RunCombinations(sync);
    } catch (...) {
      failure.Record(std::current_exception());
      WakeForFailure(sync);
    }
  }, worker_starts);
  double seconds = MPI_Wtime() - begin;
  if (rank != 0) return;
  if (settings.debug_mode > 0)
    printf("\nCombined %lld times in %.2f s (and %.2f s waiting for other ranks) of %.2f s training; "
           "%.2f s after its threads finished; exchanges %s: %.2f s arriving, %.2f s moving changes\n",
           sync.combinations, sync.stopped_seconds, sync.wait_seconds, seconds, sync.finished_seconds,
           combine.overlap == 1 ? "beside training" : "threads stopped",
           sync.combiner.arrival_seconds, sync.combiner.transfer_seconds);
  WriteResult(settings, words, synsets, model, progress);
}

}  // namespace lumora
