#!/usr/bin/env bash
# Training over MPI ranks on this machine (ranks as processes). Needs the MPI
# build (cmake -DLUMORA_MPI=ON) in --build (default build/mpi).
#
# Speed: for every p of --ranks, p ranks x 1 thread against 1 rank x p
# threads, alternating, --reps runs each: medians of the training words per
# second (train words x iter / the training's wall time on rank 0) and the
# share of that time spent in combinations (waiting for the slowest rank
# included).
# Quality: 4 ranks x 1 thread at each -sync-words of --sync against 1 rank x
# 4 threads, --reps runs each, scored by similarity_check (the share of
# WordNet synonym pairs closer than a random pair): median, min and max.
#
#   bench/mpi/ranks_bench.sh --corpus bench/out/real-x1.txt [--reps 3] [--ranks "1 2 4 8"]
#                            [--sync "100000 300000 1000000 3000000"] [--skip-speed] [--skip-quality]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build/mpi
corpus=
reps=3
ranks_list="1 2 4 8"
sync_list="100000 300000 1000000 3000000"
speed=1
quality=1
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --ranks) ranks_list=$2; shift 2 ;;
    --sync) sync_list=$2; shift 2 ;;
    --skip-speed) speed=0; shift ;;
    --skip-quality) quality=0; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$corpus" ] || { echo "--corpus FILE is needed (bench/make_real_corpus.sh makes one)" >&2; exit 2; }
corpus=$(realpath "$corpus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$top/bench/lib.sh"

mpirun_flags=(--oversubscribe --bind-to none)
[ "$(id -u)" -eq 0 ] && mpirun_flags+=(--allow-run-as-root)
settings=(-train "$corpus" -cbow 1 -size 100 -window 5 -negative 5 -sample 1e-4 -min-count 5 -iter 1 -debug 1)

# run RANKS THREADS SYNC OUTPUT: prints "words_per_second combine_share"
run() {
  local log=$work/log
  mpirun "${mpirun_flags[@]}" -np "$1" "$build/lumora" "${settings[@]}" -threads "$2" -sync-words "$3" \
    -output "$4" >"$log" 2>&1
  tr '\r' '\n' <"$log" | awk '
    /^Words in train file:/ { words = $5 }
    /^Combined/ { combine = $5; seconds = $8 }
    END { printf "%.0f %.4f\n", words / seconds, combine / seconds }'
}

if [ "$speed" -eq 1 ]; then
  printf '%-6s %14s %14s %10s %12s %14s\n' p "ranks_w/s" "threads_w/s" "ranks/thr" "ranks/1x1" "combine_share"
  base=
  for p in $ranks_list; do
    : >"$work/ranks"; : >"$work/threads"
    for ((i = 0; i < reps; i++)); do
      run "$p" 1 1000000 "$work/v.txt" >>"$work/ranks"
      run 1 "$p" 1000000 "$work/v.txt" >>"$work/threads"
    done
    r=$(median "$work/ranks" 1); t=$(median "$work/threads" 1); share=$(median "$work/ranks" 2)
    [ -n "$base" ] || base=$r
    printf '%-6s %14.0f %14.0f %10.2f %12.2f %14.3f\n' "$p" "$r" "$t" "$(echo "$r / $t" | bc -l)" \
      "$(echo "$r / $base" | bc -l)" "$share"
  done
fi

if [ "$quality" -eq 1 ]; then
  check=$build/bench/mpi/similarity_check
  score() { "$check" "$1" | awk '{ print $8 }'; }
  printf '\n%-24s %8s %8s %8s %10s %14s\n' setup closer min max "w/s" combine_share
  configs=("1x4 threads:1 4 1000000")
  for s in $sync_list; do configs+=("4x1 sync $s:4 1 $s"); done
  for c in "${configs[@]}"; do : >"$work/q.${c%%:*}"; done
  for ((i = 0; i < reps; i++)); do
    for c in "${configs[@]}"; do
      read -r p t s <<<"${c#*:}"
      speed_share=$(run "$p" "$t" "$s" "$work/v.txt")
      echo "$(score "$work/v.txt") $speed_share" >>"$work/q.${c%%:*}"
    done
  done
  for c in "${configs[@]}"; do
    f=$work/q.${c%%:*}
    printf '%-24s %8.4f %8.4f %8.4f %10.0f %14.3f\n' "${c%%:*}" "$(median "$f" 1)" "$(sort -g "$f" | head -1 | cut -d' ' -f1)" \
      "$(sort -g "$f" | tail -1 | cut -d' ' -f1)" "$(median "$f" 2)" "$(median "$f" 3)"
  done
fi
