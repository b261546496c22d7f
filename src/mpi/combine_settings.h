#pragma once

// How often and how the ranks of a run over MPI combine their models: the
// settings of the MPI build's own options, and what follows from them.

namespace lumora {

// How often the ranks combine their models, from the command line. The
// defaults come from the measurements in docs/distributed.md.
struct CombineSettings {
  long long sync_words = 5000;     // -sync-words: a combination every so many words a rank reads
  long long frequent_rows = 1000;  // -sync-rows: rows of the first band (0: every combination covers all)
  long long rule = -1;  // -sync-rule: 0 sum, 1 mean over the changers, 2 agreement (combine.h), -1 by the ranks
  long long bits = 16;  // -sync-bits: the changes travel as 16- or 32-bit floats
  // -sync-overlap: 1 exchanges run beside training, 0 the threads wait for
  // them, -1 (not given) 1 where every rank has a core to spare beside its
  // threads (OverlapFor)
  long long overlap = -1;
  bool overlap_given = false;
  long long interleave = 0;  // -interleave: 1 the ranks take the corpus's chunks in turn, 0 each a contiguous share
};

// The sum keeps the quality of threads only while the words trained
// elsewhere that a rank has not seen yet stay few: with the exchange
// overlapping an interval, up to two intervals of every other rank, 2 x
// (ranks - 1) x -sync-words, without overlap one interval (measured: good at 4 ranks x 5,000 words and
// still at 4 x 10,000, falling apart at 8 x 5,000); beyond this many the
// default rule is agreement, which holds at every interval measured.
constexpr long long kSumRuleMaxUnseenWords = 60000;

// The rule a run uses: the one asked for, or the default for its ranks.
int RuleFor(const CombineSettings& settings, int ranks);

// Whether a rank exchanges beside training: as asked, or else when the
// node's ranks each have a core for their main thread beside their
// threads among the cores the node's ranks may run on. Measured on 15
// cores: beside training is 1.5 times as fast with 4 ranks; with 8, where
// the main threads take turns with training threads, waiting is as fast or
// (on a busier machine) twice as fast, and keeps the sum rule longer.
bool OverlapFor(const CombineSettings& settings, long long threads, long long node_ranks, long long node_cores);

// The words a training thread reads between reports of its words, at which
// it may stop for a combination.
long long ReportInterval(const CombineSettings& settings, int ranks, long long threads);

// Each band of rows holds this many times the rows of the ones before, and
// is combined this many times less often (mpi/rank_sync.h).
constexpr long long kBandFactor = 10;

// Refuses values no run can use with a one-line message.
void ValidateCombineSettings(const CombineSettings& settings);

}  // namespace lumora
