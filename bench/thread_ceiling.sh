#!/usr/bin/env bash
# What this machine allows N workers at best, against what N threads of one
# run reach: one 1-thread run alone, then N separate 1-thread runs started
# together (each with its own output, so nothing is shared between them),
# then one run with N threads. All train from one saved vocabulary on the
# real-text corpus (dimension 100, window 5, 5 negative samples, sample 1e-3,
# one pass). Rounds alternate; figures are medians. "processes" is the
# per-worker speed of the N separate runs (the slowest of them) against the
# run alone, "threads" that of the N-thread run, both counting its set-up.
# Also reports the TLB shootdowns the machine saw during each kind of run.
#
#   bench/thread_ceiling.sh [--corpus FILE] [--rounds 3] [--workers "4 8"] [--modes "cbow sg"] [--lumora BIN]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=
rounds=3
workers="4 8"
modes="cbow sg"
lumora=
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --lumora) lumora=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

. "$top/bench/lib.sh"
install_bench_tools
default_corpus_and_lumora

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora_ceiling.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$corpus" >/dev/null
"$lumora" -train "$corpus" -save-vocab "$work/vocab" -min-count 5 -debug 0 >/dev/null

shootdowns() { awk '/TLB shootdowns/ { s = 0; for (i = 2; i <= NF && $i ~ /^[0-9]+$/; i++) s += $i; print s }' /proc/interrupts; }

# train MODE THREADS OUTPUT: prints the wall seconds of one run.
train() {
  local cbow=1 t0 t1
  [ "$1" = cbow ] || cbow=0
  t0=$(date +%s%N)
  "$lumora" -train "$corpus" -read-vocab "$work/vocab" -output "$3" -binary 1 -size 100 -window 5 -negative 5 -hs 0 \
    -sample 1e-3 -iter 1 -min-count 5 -cbow "$cbow" -threads "$2" -debug 0 >/dev/null
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

for r in $(seq "$rounds"); do
  for mode in $modes; do
    train "$mode" 1 "$work/alone" >>"$work/$mode.alone"
    for n in $workers; do
      s0=$(shootdowns)
      for i in $(seq "$n"); do train "$mode" 1 "$work/process.$i" >"$work/slowest.$i" & done
      wait
      s1=$(shootdowns)
      cat "$work"/slowest.* | sort -g | tail -1 >>"$work/$mode.processes.$n"
      echo $((s1 - s0)) >>"$work/$mode.processes.$n.tlb"
      rm -f "$work"/slowest.* "$work"/process.*
      s0=$(shootdowns)
      train "$mode" "$n" "$work/threads" >>"$work/$mode.threads.$n"
      s1=$(shootdowns)
      echo $((s1 - s0)) >>"$work/$mode.threads.$n.tlb"
    done
    echo "round $r $mode done" >&2
  done
done

echo "corpus $corpus; medians of $rounds rounds; load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| mode | workers | alone s | slowest of N processes s | processes: per-worker speed | N threads s | threads: per-worker speed | TLB shootdowns processes / threads |"
echo "|---|---|---|---|---|---|---|---|"
for mode in $modes; do
  alone=$(median "$work/$mode.alone" 1)
  for n in $workers; do
    p=$(median "$work/$mode.processes.$n" 1)
    t=$(median "$work/$mode.threads.$n" 1)
    awk -v m="$mode" -v n="$n" -v a="$alone" -v p="$p" -v t="$t" \
      -v pt="$(median "$work/$mode.processes.$n.tlb" 1)" -v tt="$(median "$work/$mode.threads.$n.tlb" 1)" \
      'BEGIN { printf "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %d / %d |\n", m, n, a, p, a / p, t, a / (n * t), pt, tt }'
  done
done
