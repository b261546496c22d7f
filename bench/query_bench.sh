#!/usr/bin/env bash
# lumora-query benchmarks on a synthetic binary vector file (1M x 300 by
# default, 1.2 GB; deleted at the end):
#   - the command line end to end: load + one query, load + -similarity over
#     3,000 pairs, against reading the file once (cat);
#   - in-process (query_speed): one query on one thread against one pass over
#     the 1.2 GB of rows, and 1,000 queries together against one by one.
# Runs alternate; medians. Usage: bench/query_bench.sh [--rows N] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=1000000
dim=300
runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/query_bench.sh [--rows N] [--runs N]" >&2; exit 2 ;;
  esac
done
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j 8 lumora-query query_speed >/dev/null
query=$build/src/query/lumora-query

work=$(mktemp -d /tmp/lumora_query_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/lib.sh
source bench/lib.sh

echo "making $rows x $dim binary vectors"
"$build/bench/query_speed" make "$work/v.bin" "$rows" "$dim"
ls -l "$work/v.bin" | awk '{ printf "file: %.2f GB\n", $5 / 1e9 }'
awk -v n="$rows" 'BEGIN { srand(3); for (i = 0; i < 3000; i++) printf "w%d w%d %.2f\n", int(rand() * n), int(rand() * n), rand() * 10 }' >"$work/pairs.txt"

for run in $(seq "$runs"); do
  timed "$work/read.t" cat "$work/v.bin"
  timed "$work/neighbours.t" "$query" -vectors "$work/v.bin" -neighbours w1
  timed "$work/similarity.t" "$query" -vectors "$work/v.bin" -similarity "$work/pairs.txt"
done
read_s=$(median "$work/read.t" 1)
echo
echo "command line ($runs runs, medians)"
echo "| what | seconds | peak MB | ratio to reading the file once |"
echo "|---|---|---|---|"
for what in read neighbours similarity; do
  s=$(median "$work/$what.t" 1)
  kb=$(median "$work/$what.t" 2)
  case $what in
    read) label="cat the file (read it once)" ;;
    neighbours) label="load + one -neighbours query" ;;
    similarity) label="load + -similarity, 3,000 pairs" ;;
  esac
  awk -v l="$label" -v s="$s" -v kb="$kb" -v r="$read_s" 'BEGIN { printf "| %s | %.2f | %.0f | %.1f |\n", l, s, kb / 1024, s / r }'
done
echo
"$build/bench/query_speed" search "$work/v.bin" "$runs"
