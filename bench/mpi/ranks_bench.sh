#!/usr/bin/env bash
# Training over MPI ranks on this machine (ranks as processes). Needs the MPI
# build (cmake -DLUMORA_MPI=ON) in --build (default build/mpi).
#
# Speed: for every p of --ranks, p ranks x 1 thread against 1 rank x p
# threads, alternating, --reps runs each: medians of the training words per
# second (train words x iter / the training's wall time on rank 0) and the
# shares of that time rank 0's thread stood still: for the passes of the
# combination points (combining), and waiting for an exchange or, finished,
# for the other ranks (waiting). Beside them p ranks x 1 thread that combine
# only once, at the end ("unsynced"): the most any combination scheme could
# reach on this machine, since the ranks then share nothing while they train.
# Quality: 4 ranks x 1 thread at each -sync-words of --sync (the default
# rule, bands and 16-bit changes), 32-bit changes, all rows at every
# combination and the other two rules at the default interval, against
# 1 rank x 4 threads, --reps runs each, scored by similarity_check (the share
# of WordNet synonym pairs closer than a random pair): median, min and max.
#
#   bench/mpi/ranks_bench.sh --corpus bench/out/real-x1.txt [--reps 3] [--ranks "1 2 4 8"]
#                            [--sync "2500 5000 10000"] [--combine "OPTIONS"] [--skip-speed] [--skip-quality]
#
# --combine passes combination options to the ranks of the speed runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build/mpi
corpus=
reps=3
ranks_list="1 2 4 8"
sync_list="2500 5000 10000"
speed=1
quality=1
combine=""
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --ranks) ranks_list=$2; shift 2 ;;
    --sync) sync_list=$2; shift 2 ;;
    --combine) combine=$2; shift 2 ;;
    --skip-speed) speed=0; shift ;;
    --skip-quality) quality=0; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# run RANKS THREADS OUTPUT [OPTIONS...]: prints "words_per_second combine_share
# wait_share" (the time stopped for the combination points and the time
# waiting for exchanges and other ranks, as shares of the training time)
run() {
  local log=$work/log ranks=$1 threads=$2 out=$3
  shift 3
  mpirun "${mpirun_flags[@]}" -np "$ranks" "$build/lumora" "${settings[@]}" -threads "$threads" -output "$out" \
    "$@" >"$log" 2>&1
  tr '\r' '\n' <"$log" | awk '
    /^Words in train file:/ { words = $5 }
    /^Combined/ { combine = $5; wait = $8 + $18; seconds = $15 }
    END { printf "%.0f %.4f %.4f\n", words / seconds, combine / seconds, wait / seconds }'
}

if [ "$speed" -eq 1 ]; then
  printf '%-6s %14s %14s %14s %10s %12s %14s %10s %10s\n' p "ranks_w/s" "threads_w/s" "unsynced_w/s" "ranks/thr" \
    "ranks/1x1" "unsynced/1x1" combining waiting
  base=
  for p in $ranks_list; do
    : >"$work/ranks"; : >"$work/threads"; : >"$work/unsynced"
    for ((i = 0; i < reps; i++)); do
      # shellcheck disable=SC2086
      run "$p" 1 "$work/v.txt" $combine >>"$work/ranks"
      run 1 "$p" "$work/v.txt" >>"$work/threads"
      run "$p" 1 "$work/v.txt" -sync-words 1000000000000000 >>"$work/unsynced"
    done
    r=$(median "$work/ranks" 1); t=$(median "$work/threads" 1); u=$(median "$work/unsynced" 1)
    [ -n "$base" ] || base=$r
    printf '%-6s %14.0f %14.0f %14.0f %10.2f %12.2f %14.2f %10.3f %10.3f\n' "$p" "$r" "$t" "$u" \
      "$(echo "$r / $t" | bc -l)" "$(echo "$r / $base" | bc -l)" "$(echo "$u / $base" | bc -l)" \
      "$(median "$work/ranks" 2)" "$(median "$work/ranks" 3)"
  done
fi

if [ "$quality" -eq 1 ]; then
  check=$build/bench/mpi/similarity_check
  score() { "$check" "$1" | awk '{ print $8 }'; }
  printf '\n%-36s %8s %8s %8s %10s %10s %10s\n' setup closer min max "w/s" combining waiting
  # "name:ranks threads options..."
  configs=("1x4 threads:1 4")
  for s in $sync_list; do configs+=("4x1 default, sync $s:4 1 -sync-words $s"); done
  configs+=("4x1 32-bit changes:4 1 -sync-bits 32"
            "4x1 all rows every time:4 1 -sync-rows 0"
            "4x1 mean over changers:4 1 -sync-rule 1"
            "4x1 agreement:4 1 -sync-rule 2")
  for ((k = 0; k < ${#configs[@]}; k++)); do : >"$work/q.$k"; done
  for ((i = 0; i < reps; i++)); do
    for ((k = 0; k < ${#configs[@]}; k++)); do
      c=${configs[$k]}
      read -r -a how <<<"${c#*:}"
      speed_share=$(run "${how[0]}" "${how[1]}" "$work/v.txt" "${how[@]:2}")
      echo "$(score "$work/v.txt") $speed_share" >>"$work/q.$k"
    done
  done
  for ((k = 0; k < ${#configs[@]}; k++)); do
    c=${configs[$k]}; f=$work/q.$k
    printf '%-36s %8.4f %8.4f %8.4f %10.0f %10.3f %10.3f\n' "${c%%:*}" "$(median "$f" 1)" \
      "$(sort -g "$f" | head -1 | cut -d' ' -f1)" "$(sort -g "$f" | tail -1 | cut -d' ' -f1)" \
      "$(median "$f" 2)" "$(median "$f" 3)" "$(median "$f" 4)"
  done
fi
