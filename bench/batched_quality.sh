#!/usr/bin/env bash
# Quality of batched negative sampling (-batch 1) against the default at the
# same epochs: bench/mpi/similarity_check.cc's WordNet-synonym check (how
# often a synonym pair lies closer than a random word; 0.5 is chance) on the
# word vectors of runs in word mode (plain text), synset mode and sense mode
# (the same text annotated by lumora-annotate -mode first, -synsets_input 1).
# lumora has no seed option; the thread counts are the seeds (each gives
# another order of updates), so the spread of the default over them is its
# run-to-run noise.
#
#   bench/batched_quality.sh [--build build/release] [--bytes 30000000] [--threads "1 4 8"]
#                            [--models "sg cbow"] [--modes "words synsets senses"] [--iter 1]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/release
bytes=30000000
threads="1 4 8"
models="sg cbow"
modes="words synsets senses"
iter=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --iter) iter=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora_batched_quality.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=$("$top/bench/make_real_corpus.sh")
# Whole lines only.
head -c "$bytes" "$corpus" | head -n -1 >"$work/text.txt"
"$build/src/annotate/lumora-annotate" -input "$work/text.txt" -output "$work/annotated.txt" -mode first \
  -threads 4 -debug 0 >/dev/null
# The check needs only the WordNet library (its own CMake target is in the
# MPI build).
check=$work/similarity_check
"${CXX:-clang++}" -std=c++20 -O2 -I"$top/src" "$top/bench/mpi/similarity_check.cc" \
  "$build/src/wordnet/liblumora_wordnet.a" -o "$check"
echo "corpus: first $(wc -w <"$work/text.txt") words of $corpus; -iter $iter"

echo
echo '| model | mode | threads | default closer | batched closer | default synonym cos | batched synonym cos |'
echo '|---|---|---:|---:|---:|---:|---:|'
for model in $models; do
  cbow=1
  [ "$model" = cbow ] || cbow=0
  for mode in $modes; do
    case $mode in
      words) args=(-train "$work/text.txt") ;;
      synsets) args=(-train "$work/annotated.txt" -synsets_input 1) ;;
      senses) args=(-train "$work/annotated.txt" -synsets_input 1 -senses 1) ;;
    esac
    for t in $threads; do
      row="| $model | $mode | $t |"
      cos=""
      for batch in 0 1; do
        "$build/lumora" "${args[@]}" -output "$work/v.txt" -batch "$batch" -cbow "$cbow" -threads "$t" -size 100 \
          -window 5 -negative 5 -hs 0 -sample 1e-3 -iter "$iter" -min-count 5 -debug 0 >/dev/null
        # pairs N  synonyms S  random R  closer C
        read -r _ _ _ synonyms _ _ _ closer < <("$check" "$work/v.txt")
        row="$row $closer |"
        cos="$cos $synonyms |"
      done
      echo "$row$cos"
    done
  done
done
