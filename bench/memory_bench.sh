#!/usr/bin/env bash
# Peak resident memory of CBOW runs with a large vocabulary against the size
# of their weight matrices: negative sampling (-hs 0 -negative 5) and
# hierarchical softmax (-hs 1 -negative 0), each with a vocabulary-only run
# (-save-vocab) beside it. The default corpus is synthetic and plain, about
# 1,000,000 words at min-count 5 (100M tokens, Zipf exponent 0.8, 0.9 GB),
# made once and kept in bench/out/. The matrices are the rows the settings
# allocate: (words + synsets) x the padded row x 4 bytes, times two here.
#
#   bench/memory_bench.sh [--corpus FILE] [--threads 8] [--runs 1] [--base BIN] [--dir /tmp]
#
# --corpus takes any plain corpus (no annotations: its synset vocabulary is
# empty); --base adds an older lumora build, alternated with this one. Run it
# under the shared benchmark lock when --threads is above 1.
set -euo pipefail

corpus=
threads=8
runs=1
base_bin=
base=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --base) base_bin=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
[ -x /usr/bin/time ] || install_bench_tools
build_bench lumora lumora_make_corpus

if [ -z "$corpus" ]; then
  corpus="$top/bench/out/synthetic-1m-words.txt"
  if [ ! -s "$corpus" ]; then
    mkdir -p "$top/bench/out"
    "$build/bench/lumora_make_corpus" --plain --tokens 100M --vocab 1000000 --zipf 0.8 --out "$corpus.tmp"
    mv "$corpus.tmp" "$corpus"
  fi
fi

work=$(mktemp -d "$base/lumora_memory_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

bins=("$build/lumora")
names=(lumora)
if [ -n "$base_bin" ]; then
  bins=("$base_bin" "$build/lumora")
  names=(base lumora)
fi

size=100
stride=$(( (size + 3) / 4 * 4 ))
settings=("-hs 0 -negative 5" "-hs 1 -negative 0")
for i in $(seq "$runs"); do
  for b in "${!bins[@]}"; do
    timed "$work/${names[b]}.vocab" "${bins[b]}" -train "$corpus" -save-vocab "$work/vocab.txt" -debug 0
    for s in "${!settings[@]}"; do
      # shellcheck disable=SC2086
      timed "$work/${names[b]}.$s" "${bins[b]}" -train "$corpus" -output "$work/vectors.bin" -binary 1 \
        -size $size -window 5 ${settings[s]} -sample 1e-3 -cbow 1 -iter 1 -min-count 5 -threads "$threads" -debug 0
    done
  done
done

words=$(wc -l <"$work/vocab.txt")
matrices_mb=$(awk -v w="$words" -v s="$stride" 'BEGIN { printf "%.0f", 2 * w * s * 4 / 1e6 }')
echo "corpus $(basename "$corpus"): $words words at min-count 5; $threads threads; medians of $runs runs; $(uptime)"
echo
echo "| run | program | peak RSS | matrices | RSS / matrices |"
echo "|---|---|---|---|---|"
for name in "${names[@]}"; do
  echo "| vocabulary only | $name | $(awk -v k="$(median "$work/$name.vocab" 2)" 'BEGIN { printf "%.0f MB", k * 1024 / 1e6 }') | | |"
done
labels=("CBOW-NS (hs 0, negative 5)" "CBOW-HS (hs 1, negative 0)")
for s in "${!settings[@]}"; do
  for name in "${names[@]}"; do
    peak=$(median "$work/$name.$s" 2)
    awk -v k="$peak" -v m="$matrices_mb" -v l="${labels[s]}" -v n="$name" \
      'BEGIN { r = k * 1024 / 1e6; printf "| %s | %s | %.0f MB | %d MB | %.3f |\n", l, n, r, m, r / m }'
  done
done
