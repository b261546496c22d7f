#!/usr/bin/env bash
# lumora-annotate's speed and memory on real text (bench/make_real_corpus.sh,
# cut to its first --lines lines): tokens/s per thread of each mode with the
# tagger and of the default mode without it, at one thread; scaling of the
# default mode to 2, 4 and 8 threads; the time against lumora's vocabulary pass
# (`lumora -train X -save-vocab v -debug 0`, one thread) on the same file;
# load time and peak memory of the WordNet database and the tagger (a run on
# an empty input). Runs alternate between the settings; medians of --runs.
# Scaling is given by wall time and by CPU time (the machine is shared: wall
# time at 4 and 8 threads depends on what else runs).
#
#   bench/annotate_bench.sh [--build build/release] [--lines 600000] [--runs 3]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/release
lines=600000
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d /tmp/annotate_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$top/bench/lib.sh"
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }

annotate=$build/src/annotate/lumora-annotate
lumora=$build/lumora
corpus=$("$top/bench/make_real_corpus.sh" --copies 1)
head -n "$lines" "$corpus" >"$work/text.txt"
tokens=$(wc -w <"$work/text.txt")
echo "corpus: first $lines lines of $corpus, $tokens tokens"
: >"$work/empty.txt"

# Settings: name and the command's arguments.
names=(vocab first first-notagger all connected first-t2 first-t4 first-t8 load load-notagger)
args_of() {
  local out="-output $work/out.txt -debug 0"
  case $1 in
    vocab) echo "$lumora -train $work/text.txt -save-vocab $work/vocab.txt -debug 0 -threads 1" ;;
    first) echo "$annotate -input $work/text.txt $out -mode first -threads 1" ;;
    first-notagger) echo "$annotate -input $work/text.txt $out -mode first -threads 1 -tagger none" ;;
    all) echo "$annotate -input $work/text.txt $out -mode all -threads 1" ;;
    connected) echo "$annotate -input $work/text.txt $out -mode connected -threads 1" ;;
    first-t2) echo "$annotate -input $work/text.txt $out -mode first -threads 2" ;;
    first-t4) echo "$annotate -input $work/text.txt $out -mode first -threads 4" ;;
    first-t8) echo "$annotate -input $work/text.txt $out -mode first -threads 8" ;;
    load) echo "$annotate -input $work/empty.txt $out -threads 1" ;;
    load-notagger) echo "$annotate -input $work/empty.txt $out -threads 1 -tagger none" ;;
  esac
}
# Appends "wall_seconds peak_kB user_seconds" to the file named first.
timed_cpu() {
  local into=$1
  shift
  /usr/bin/time -o "$work/rusage" -f '%e %M %U' "$@" >/dev/null 2>&1
  cat "$work/rusage" >>"$into"
}
for ((r = 0; r < runs; r++)); do
  for n in "${names[@]}"; do
    # shellcheck disable=SC2046
    timed_cpu "$work/$n" $(args_of "$n")
  done
done

m() { median "$work/$1" "${2:-1}"; }
load=$(m load)
vocab=$(m vocab)
echo
echo "| setting | seconds | annotation tokens/s/thread | x vocabulary pass | peak RSS MB |"
echo "|---|---|---|---|---|"
for n in vocab first first-notagger all connected first-t2 first-t4 first-t8; do
  t=$(m "$n")
  threads=1
  case $n in *-t2) threads=2 ;; *-t4) threads=4 ;; *-t8) threads=8 ;; esac
  awk -v n="$n" -v t="$t" -v l="$load" -v v="$vocab" -v k="$tokens" -v th="$threads" -v rss="$(m "$n" 2)" \
    'BEGIN { a = (n == "vocab") ? t : t - l; printf "| %s | %.2f | %.0f | %.1f | %.0f |\n", n, t, k / a / th, t / v, rss / 1024 }'
done
echo
echo "tokens/s exclude the load; the ratio to the vocabulary pass is of whole runs (load included)."
awk -v a="$(m first)" -v b2="$(m first-t2)" -v b="$(m first-t4)" -v c="$(m first-t8)" -v l="$load" \
    -v ua="$(m first 3)" -v ub="$(m first-t4 3)" -v uc="$(m first-t8 3)" -v ul="$(m load 3)" \
  'BEGIN { printf "scaling of -mode first (tokens/s/thread against one thread, 1.0 = linear), load excluded: 2 threads %.2f, 4 threads %.2f, 8 threads %.2f; whole runs: %.2f, %.2f, %.2f; by CPU time (load excluded): 4 threads %.2f, 8 threads %.2f\n", (a - l) / (b2 - l) / 2, (a - l) / (b - l) / 4, (a - l) / (c - l) / 8, a / b2 / 2, a / b / 4, a / c / 8, (ua - ul) / (ub - ul), (ua - ul) / (uc - ul) }'
echo "load (WordNet + tagger): $(m load) s, peak RSS $(( $(m load 2) / 1024 )) MB; WordNet alone: $(m load-notagger) s, $(( $(m load-notagger 2) / 1024 )) MB"
