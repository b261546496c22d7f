#!/usr/bin/env bash
# Words/s of batched negative sampling (-batch 1) against the default, on the
# real-text corpus (bench/make_real_corpus.sh) with the settings of
# bench/side_by_side.sh: dimension 100, window 5, 5 negatives, sample 1e-3,
# one pass. Each round runs default then batched for every mode and thread
# count, back to back, so that the ratio is taken within a round on a busy
# machine; the table gives medians over rounds of the training phase (whole
# run minus a vocabulary-only run of the same round) and of the ratios.
#
#   bench/batched_speed.sh [--corpus FILE] [--rounds 3] [--threads "1 4 8"] [--modes "cbow sg"]
#                          [--lumora BIN] [--extra "ARGS"]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=
rounds=3
threads="1 4 8"
modes="cbow sg"
lumora=
extra=
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --lumora) lumora=$2; shift 2 ;;
    --extra) extra=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

. "$top/bench/lib.sh"
default_corpus_and_lumora

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora_batched.XXXXXX")
trap 'rm -rf "$work"' EXIT
tokens=$(wc -lw <"$corpus" | awk '{ print $1 + $2 }')
cat "$corpus" >/dev/null

# run BATCH MODE THREADS (0 threads: vocabulary only)
run() {
  local batch=$1 mode=$2 t=$3 cbow=1
  [ "$mode" = cbow ] || cbow=0
  if [ "$t" = 0 ]; then
    timed "$work/vocab" "$lumora" -train "$corpus" -save-vocab "$work/v" -min-count 5 -debug 0
    return
  fi
  # shellcheck disable=SC2086
  timed "$work/b$batch.$mode.$t" "$lumora" $extra -batch "$batch" -train "$corpus" -output "$work/l" -binary 1 \
    -size 100 -window 5 -negative 5 -hs 0 -sample 1e-3 -iter 1 -min-count 5 -cbow "$cbow" -threads "$t" -debug 0
}

for r in $(seq "$rounds"); do
  run 0 cbow 0
  vocab=$(tail -1 "$work/vocab" | cut -d' ' -f1)
  for mode in $modes; do
    for t in $threads; do
      run 0 "$mode" "$t"
      run 1 "$mode" "$t"
      a=$(tail -1 "$work/b0.$mode.$t" | cut -d' ' -f1)
      b=$(tail -1 "$work/b1.$mode.$t" | cut -d' ' -f1)
      awk -v a="$a" -v b="$b" -v v="$vocab" '{ } END { printf "%.4f\n", (a - v) / (b - v) }' </dev/null \
        >>"$work/ratio.$mode.$t"
      printf 'round %d %-4s %2s threads: default %s s, batched %s s (vocabulary %s s)\n' "$r" "$mode" "$t" "$a" "$b" "$vocab"
    done
  done
done

echo
vocab=$(median "$work/vocab" 1)
echo "corpus $corpus: $tokens tokens; medians of $rounds rounds; vocabulary-only run $vocab s"
echo
echo '| mode | threads | default words/s | batched words/s | batched / default (median of round ratios) |'
echo '|---|---:|---:|---:|---:|'
for mode in $modes; do
  for t in $threads; do
    rate() { awk -v w="$(median "$work/$1.$mode.$t" 1)" -v v="$vocab" -v n="$tokens" 'BEGIN { printf "%.0f", n / (w - v) }'; }
    printf '| %s | %s | %dk | %dk | %.2f |\n' "$mode" "$t" $(($(rate b0) / 1000)) $(($(rate b1) / 1000)) \
      "$(median "$work/ratio.$mode.$t" 1)"
  done
done
