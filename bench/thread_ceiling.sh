#!/usr/bin/env bash
# What this machine allows N workers at best, against what N threads of one
# run reach: one 1-thread run alone, then N separate 1-thread runs started
# together (each with its own output, so nothing is shared between them),
# then one run with N threads, for each update rule (-batch 0, the default,
# and -batch 1). All train from one saved vocabulary on the real-text corpus
# (dimension 100, window 5, 5 negative samples, sample 1e-3, one pass), whole
# runs timed. Rounds alternate; figures are medians over rounds. "summed" is
# the words/s of the N processes added up, "threads / summed" the N-thread
# run's words/s against that ceiling, taken within each round; "training
# phase" is the same ratio of the words/s each run reports for its workers
# alone (without reading the vocabulary, setting up and writing the result,
# which one N-thread run does once and serially). Also reports the per-worker
# speed of the processes against the run alone and the TLB shootdowns the
# machine saw during each kind of run.
#
#   bench/thread_ceiling.sh [--corpus FILE] [--rounds 3] [--workers "4 8"] [--modes "cbow sg"]
#                           [--batch "0 1"] [--lumora BIN]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=
rounds=3
workers="4 8"
modes="cbow sg"
batches="0 1"
lumora=
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --batch) batches=$2; shift 2 ;;
    --lumora) lumora=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

. "$top/bench/lib.sh"
install_bench_tools
default_corpus_and_lumora

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora_ceiling.XXXXXX")
trap 'rm -rf "$work"' EXIT
tokens=$(wc -lw <"$corpus" | awk '{ print $1 + $2 }')
cat "$corpus" >/dev/null
"$lumora" -train "$corpus" -save-vocab "$work/vocab" -min-count 5 -debug 0 >/dev/null

shootdowns() { awk '/TLB shootdowns/ { s = 0; for (i = 2; i <= NF && $i ~ /^[0-9]+$/; i++) s += $i; print s }' /proc/interrupts; }

# train MODE BATCH THREADS OUTPUT: prints the wall seconds of one run and
# the words/s of its training phase (from its closing line).
train() {
  local cbow=1 t0 t1
  [ "$1" = cbow ] || cbow=0
  t0=$(date +%s%N)
  "$lumora" -train "$corpus" -read-vocab "$work/vocab" -output "$4" -binary 1 -size 100 -window 5 -negative 5 -hs 0 \
    -sample 1e-3 -iter 1 -min-count 5 -cbow "$cbow" -batch "$2" -threads "$3" -debug 1 >/dev/null 2>"$4.said"
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f ", (b - a) / 1e9 }'
  sed -n 's/.*(\([0-9.]*\)k words\/s).*/\1/p' "$4.said"
}

for r in $(seq "$rounds"); do
  echo "round $r: load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  for mode in $modes; do
    for batch in $batches; do
      k=$mode.$batch
      train "$mode" "$batch" 1 "$work/alone" | cut -d' ' -f1 >>"$work/$k.alone"
      for n in $workers; do
        s0=$(shootdowns)
        for i in $(seq "$n"); do train "$mode" "$batch" 1 "$work/process.$i" >"$work/seconds.$i" & done
        wait
        s1=$(shootdowns)
        cut -d' ' -f1 "$work"/seconds.* | sort -g | tail -1 >>"$work/$k.slowest.$n"
        summed=$(cat "$work"/seconds.* | awk -v w="$tokens" '{ s += w / $1 } END { printf "%.0f\n", s }')
        phases=$(cat "$work"/seconds.* | awk '{ s += $2 } END { printf "%.1f\n", s }')
        echo "$summed" >>"$work/$k.summed.$n"
        echo $((s1 - s0)) >>"$work/$k.processes.$n.tlb"
        rm -f "$work"/seconds.* "$work"/process.*
        s0=$(shootdowns)
        read -r t phase < <(train "$mode" "$batch" "$n" "$work/threads")
        s1=$(shootdowns)
        echo "$t" >>"$work/$k.threads.$n"
        echo $((s1 - s0)) >>"$work/$k.threads.$n.tlb"
        awk -v w="$tokens" -v t="$t" -v s="$summed" 'BEGIN { printf "%.4f\n", w / t / s }' >>"$work/$k.ratio.$n"
        awk -v t="$phase" -v s="$phases" 'BEGIN { printf "%.4f\n", t / s }' >>"$work/$k.phase.$n"
      done
      echo "round $r $mode -batch $batch done" >&2
    done
  done
done

echo "corpus $corpus: $tokens tokens; medians of $rounds rounds; load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| mode | -batch | workers | 1 run alone words/s | N processes summed words/s | N threads words/s | threads / summed | training phase: threads / summed | processes: per-worker speed vs alone | TLB shootdowns processes / threads |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for mode in $modes; do
  for batch in $batches; do
    k=$mode.$batch
    alone=$(median "$work/$k.alone" 1)
    for n in $workers; do
      awk -v m="$mode" -v b="$batch" -v n="$n" -v w="$tokens" -v a="$alone" -v p="$(median "$work/$k.slowest.$n" 1)" \
        -v s="$(median "$work/$k.summed.$n" 1)" -v t="$(median "$work/$k.threads.$n" 1)" \
        -v q="$(median "$work/$k.ratio.$n" 1)" -v f="$(median "$work/$k.phase.$n" 1)" \
        -v pt="$(median "$work/$k.processes.$n.tlb" 1)" -v tt="$(median "$work/$k.threads.$n.tlb" 1)" \
        'BEGIN { printf "| %s | %s | %s | %.0fk | %.0fk | %.0fk | %.2f | %.2f | %.2f | %d / %d |\n",
                 m, b, n, w / a / 1000, s / 1000, w / t / 1000, q, f, a / p, pt, tt }'
    done
  done
done
