#!/usr/bin/env bash
# Builds the trainer from an older commit and from the working tree, runs both
# on the same small annotated corpus at one thread over a grid of settings,
# and compares every output file, standard output and the exit status byte for
# byte (the words/s figure of the progress line masked, and the new program's
# own standard-error lines left out: its start and closing lines, and the
# failure lines it repeats there from standard output). Prints the first
# difference of every run that differs; exits 1 when any does.
#
#   bench/golden.sh [--ref REV] [--jobs 4] [--full] [--keep] [--dir /tmp]
#
# --ref is the commit to compare with (default: the merge-base of HEAD and
# main). The grid crosses CBOW/skip-gram, hs/negative/both, synset/sense mode,
# -synsets_input 0/1/2, -synsets_target 0/1/2 and -update 0/1 fully (216
# training runs); the output kind (text, binary, classes) and the vocabulary
# (built and saved, or read from a file) rotate over those runs so that every
# value meets every other axis' values. --full crosses those two as well
# (1296 runs). A few runs that must fail are compared as well.
set -euo pipefail

ref=
jobs=4
full=0
keep=0
base=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --full) full=1; shift ;;
    --keep) keep=1; shift ;;
    --dir) base=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -n "$ref" ] || ref=$(git merge-base HEAD main)
ref=$(git rev-parse --verify "$ref^{commit}")

work=$(mktemp -d "$base/lumora_golden.XXXXXX")
cleanup() {
  git -C "$top" worktree remove --force "$work/old-src" >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

echo "old: $(git log -1 --format='%h %s' "$ref")"
git worktree add --detach "$work/old-src" "$ref" >/dev/null 2>&1
cmake -S "$work/old-src" -B "$work/old-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_TESTS=OFF \
  -DLUMORA_BENCH=OFF >/dev/null
ninja -C "$work/old-build" -j 8 lumora >/dev/null
new_build="$top/build/golden"
cmake -S "$top" -B "$new_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_TESTS=OFF >/dev/null
ninja -C "$new_build" -j 8 lumora lumora_make_corpus >/dev/null
old_bin="$work/old-build/lumora"
new_bin="$new_build/lumora"

corpus="$work/corpus.txt"
"$new_build/bench/lumora_make_corpus" --small --bytes 200K --vocab 1500 --annotated 0.3 --seed 7 --out "$corpus"
# The vocabulary that the reading runs use, made once by the old program.
"$old_bin" -train "$corpus" -save-vocab "$work/vocab.txt" -min-count 1 -debug 0 >/dev/null

# One run per line: a name and the options beyond the common ones.
runs="$work/runs"
: >"$runs"
i=0
for cbow in 0 1; do
  for objective in hs negative both; do
    case $objective in
      hs) out_opts="-hs 1 -negative 0" ;;
      negative) out_opts="-hs 0 -negative 3" ;;
      both) out_opts="-hs 1 -negative 2" ;;
    esac
    for senses in 0 1; do
      for input in 0 1 2; do
        for target in 0 1 2; do
          for update in 0 1; do
            if [ "$full" = 1 ]; then kinds="0 1 2 3 4 5"; else kinds=$(( (i + i / 6) % 6 )); fi
            for kind in $kinds; do
              case $(( kind % 3 )) in
                0) format="-binary 0" ;;
                1) format="-binary 1" ;;
                2) format="-classes 7" ;;
              esac
              if [ $(( kind / 3 )) = 0 ]; then vocab="-save-vocab @/vocab.out"; else vocab="-read-vocab $work/vocab.txt"; fi
              echo "c${cbow}-${objective}-s${senses}-i${input}-t${target}-u${update}-k${kind}" \
                "-cbow $cbow $out_opts -senses $senses -synsets_input $input -synsets_target $target" \
                "-update $update $format $vocab -output @/vectors" >>"$runs"
            done
            i=$((i + 1))
          done
        done
      done
    done
  done
done
# Runs that stop with a message, and the vocabulary phase alone.
cat >>"$runs" <<EOF
fail-no-corpus -train $work/missing.txt -output @/vectors
fail-no-vocab -read-vocab $work/missing.txt -output @/vectors
fail-missing-arg -output
fail-bad-window -window 0 -output @/vectors
fail-output-folder -output $work/no/such/folder/vectors
vocab-only -save-vocab @/vocab.out -debug 2
help-text
EOF

# Runs one line of the grid with one program into its own folder.
run_one() {
  local which=$1 bin=$2 name=$3
  shift 3
  local dir="$work/$which/$name"
  mkdir -p "$dir"
  local args=() a
  for a in "$@"; do args+=("${a//@/$dir}"); done
  local status=0
  if [ "$name" = help-text ]; then
    "$bin" >"$dir/stdout" 2>"$dir/stderr" || status=$?
  else
    case "$name" in
      fail-*) "$bin" -threads 1 "${args[@]}" >"$dir/stdout" 2>"$dir/stderr" || status=$? ;;
      *) "$bin" -train "$corpus" -size 10 -window 3 -iter 2 -min-count 2 -sample 1e-3 -threads 1 \
           "${args[@]}" >"$dir/stdout" 2>"$dir/stderr" || status=$? ;;
    esac
  fi
  echo "$status" >"$dir/status"
  # The progress line carries the speed of the run.
  sed -i -E 's#Words/thread/sec: [0-9.]+k#Words/thread/sec: ?k#g' "$dir/stdout"
  # Standard error's own lines of the trainer: the start and closing lines
  # and the warning of a run that writes nothing are masked out, and so are
  # the copies of the failure lines of standard output (repeated there for
  # logs). Both builds are masked alike: an older one that lacks these lines
  # loses nothing.
  if true; then
    tr '\r' '\n' <"$dir/stdout" | grep -v '^$' >"$dir/stdout-lines" || true
    grep -v -E '^lumora: (training on [0-9]+ threads?;|no -output|trained [0-9,]+ words in|wrote |-train FILE is required$|warning: nothing was written)' \
      "$dir/stderr" | { if [ -s "$dir/stdout-lines" ]; then grep -v -x -F -f "$dir/stdout-lines"; else cat; fi; } \
      >"$dir/stderr-kept" || true
    mv "$dir/stderr-kept" "$dir/stderr"
    rm -f "$dir/stdout-lines"
  fi
  # Paths name the folder of the run.
  sed -i "s#$dir#@#g" "$dir/stdout" "$dir/stderr"
}
export -f run_one
export work corpus

echo "$(wc -l <"$runs") runs, $jobs at a time"
# Old and new alternate within the queue, so both see the same load.
awk -v o="$old_bin" -v n="$new_bin" '{ print "old", o, $0; print "new", n, $0 }' "$runs" |
  xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _

differ=0
while read -r name _; do
  if ! diff -r "$work/old/$name" "$work/new/$name" >"$work/diff" 2>&1; then
    differ=$((differ + 1))
    echo "DIFFERS: $name"
    head -5 "$work/diff" | cut -c1-200
  fi
done <"$runs"
total=$(wc -l <"$runs")
if [ "$differ" = 0 ]; then
  echo "identical: all $total runs (files, stdout, stderr, exit status)"
else
  echo "$differ of $total runs differ"
  exit 1
fi
