#!/usr/bin/env bash
# Times lumora's vocabulary phase against the dictionary pass of Debian's
# fasttext on the same synthetic plain corpus, alternating the two programs,
# and reports medians, their ratio and lumora's peak memory. Then times
# lumora once on an annotated corpus of the same size.
#
#   bench/vocab_bench.sh [--size 300M] [--runs 5] [--vocab 300000] [--dir /tmp] [--keep]
#
# --keep leaves the corpora (and the folder they are in) for later runs.
set -euo pipefail

size=300M
runs=5
vocab=300000
base=${TMPDIR:-/tmp}
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --vocab) vocab=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"

install_bench_tools
"$top/scripts/setup"

build_bench lumora lumora_make_corpus
lumora="$build/lumora"
make_corpus="$build/bench/lumora_make_corpus"

work=$(mktemp -d "$base/lumora_vocab_bench.XXXXXX")
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "kept $work"; fi; }
trap cleanup EXIT

plain="$work/plain.txt"
annotated="$work/annotated.txt"
echo "generating a plain corpus of $size ($vocab words) in $work"
"$make_corpus" --plain --bytes "$size" --vocab "$vocab" --seed 1 --out "$plain"
bytes=$(stat -c %s "$plain")


run_lumora() { timed "$1" "$lumora" -train "$2" -save-vocab "$work/vocab.txt" -debug 0 "${@:3}"; }
run_fasttext() {
  timed "$1" fasttext cbow -input "$2" -output "$work/ft" -epoch 0 -dim 1 -minn 0 -maxn 0 -thread 1 -minCount 5
}

: >"$work/lumora.times"
: >"$work/fasttext.times"
# One untimed read warms the page cache for both programs.
cat "$plain" >/dev/null
for i in $(seq "$runs"); do
  run_lumora "$work/lumora.times" "$plain"
  run_fasttext "$work/fasttext.times" "$plain"
  printf 'run %d: lumora %s s, fasttext %s s\n' "$i" "$(tail -1 "$work/lumora.times" | cut -d' ' -f1)" \
    "$(tail -1 "$work/fasttext.times" | cut -d' ' -f1)"
done

lm=$(median "$work/lumora.times" 1)
fm=$(median "$work/fasttext.times" 1)
lrss=$(cut -d' ' -f2 "$work/lumora.times" | sort -g | tail -1)
frss=$(cut -d' ' -f2 "$work/fasttext.times" | sort -g | tail -1)
words=$(wc -l <"$work/vocab.txt")

echo
echo "plain corpus: $bytes bytes, $words words kept (min-count 5)"
printf 'lumora   median %6.3f s   peak RSS %6d MB\n' "$lm" $((lrss / 1024))
printf 'fasttext median %6.3f s   peak RSS %6d MB\n' "$fm" $((frss / 1024))
awk -v l="$lm" -v f="$fm" 'BEGIN { printf "fasttext / lumora: %.2fx\n", f / l }'

echo
echo "generating an annotated corpus of $size (share 0.2)"
[ "$keep" = 1 ] || rm -f "$plain"  # room on small disks
"$make_corpus" --bytes "$size" --vocab "$vocab" --annotated 0.2 --seed 1 --out "$annotated"
: >"$work/annotated.times"
: >"$work/senses.times"
cat "$annotated" >/dev/null
run_lumora "$work/annotated.times" "$annotated"
run_lumora "$work/senses.times" "$annotated" -senses 1
read -r at arss <"$work/annotated.times"
read -r st srss <"$work/senses.times"
printf 'lumora annotated, synset mode: %6.3f s   peak RSS %6d MB\n' "$at" $((arss / 1024))
printf 'lumora annotated, sense mode:  %6.3f s   peak RSS %6d MB\n' "$st" $((srss / 1024))
