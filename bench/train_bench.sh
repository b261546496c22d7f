#!/usr/bin/env bash
# Times a lumora training run against a fasttext cbow run with the same
# settings on the same synthetic plain corpus, alternating the two programs,
# and reports medians, their ratio and peak memory.
#
#   bench/train_bench.sh [--size 100M] [--runs 3] [--threads 1] [--vocab 300000] [--dir /tmp]
set -euo pipefail

size=100M
runs=3
threads=1
vocab=300000
base=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --vocab) vocab=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
install_bench_tools
"$top/scripts/setup"
build_bench lumora lumora_make_corpus

work=$(mktemp -d "$base/lumora_train_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus="$work/plain.txt"
"$build/bench/lumora_make_corpus" --plain --bytes "$size" --vocab "$vocab" --seed 1 --out "$corpus"
cat "$corpus" >/dev/null

# Same model on both sides: CBOW, 100 dimensions, window 5, 5 negative
# samples, subsampling 1e-3, one pass, minimum count 5, no subword units.
: >"$work/lumora.times"
: >"$work/fasttext.times"
for i in $(seq "$runs"); do
  timed "$work/lumora.times" "$build/lumora" -train "$corpus" -output "$work/l.bin" -binary 1 -size 100 \
    -window 5 -negative 5 -hs 0 -sample 1e-3 -iter 1 -min-count 5 -cbow 1 -threads "$threads" -debug 0
  timed "$work/fasttext.times" fasttext cbow -input "$corpus" -output "$work/f" -dim 100 -ws 5 -neg 5 \
    -t 1e-3 -epoch 1 -minCount 5 -minn 0 -maxn 0 -thread "$threads" -verbose 0
  printf 'run %d: lumora %s s, fasttext %s s\n' "$i" "$(tail -1 "$work/lumora.times" | cut -d' ' -f1)" \
    "$(tail -1 "$work/fasttext.times" | cut -d' ' -f1)"
done
lm=$(median "$work/lumora.times" 1)
fm=$(median "$work/fasttext.times" 1)
printf 'corpus %s, %s threads\n' "$size" "$threads"
printf 'lumora   median %7.2f s   peak RSS %6d MB\n' "$lm" $(($(median "$work/lumora.times" 2) / 1024))
printf 'fasttext median %7.2f s   peak RSS %6d MB\n' "$fm" $(($(median "$work/fasttext.times" 2) / 1024))
awk -v l="$lm" -v f="$fm" 'BEGIN { printf "fasttext / lumora: %.2fx\n", f / l }'
