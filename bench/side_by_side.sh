#!/usr/bin/env bash
# Trains lumora and Debian's fasttext side by side on the real-text corpus
# (bench/make_real_corpus.sh) with the same settings: dimension 100, window 5,
# 5 negative samples, sample 1e-3, one pass, min-count 5, no subword units.
# Runs alternate program by program; each reported figure is a median over
# the rounds. The training phase is the whole run minus a vocabulary-only run
# of the same program; words/s/thread counts every token of the corpus
# (words and line ends) once, the same number for both programs.
#
#   bench/side_by_side.sh [--corpus FILE] [--rounds 2] [--threads "1 4 8"] [--modes "cbow sg"]
#                         [--lumora BIN] [--base BIN] [--no-fasttext] [--setup] [--extra "ARGS"]
#
# --base BIN adds a second lumora binary to the alternation (an older build,
# to compare two builds); --setup also times set-up plus output of a
# 4-thread run (a run from the saved vocabulary on a one-line corpus);
# --extra passes more options to lumora only (for instance "-hs 1 -negative 0").
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
corpus=
rounds=2
threads="1 4 8"
modes="cbow sg"
lumora=
base=
fasttext=1
setup=0
extra=
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --lumora) lumora=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --no-fasttext) fasttext=0; shift ;;
    --setup) setup=1; shift ;;
    --extra) extra=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

. "$top/bench/lib.sh"
install_bench_tools
default_corpus_and_lumora

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora_side.XXXXXX")
trap 'rm -rf "$work"' EXIT
tokens=$(wc -lw <"$corpus" | awk '{ print $1 + $2 }')
cat "$corpus" >/dev/null

programs="lumora"
[ -z "$base" ] || programs="$programs base"
[ "$fasttext" = 0 ] || programs="$programs fasttext"
binary_of() { case "$1" in lumora) echo "$lumora" ;; base) echo "$base" ;; esac; }

# run PROGRAM MODE THREADS (0 threads: vocabulary only)
run() {
  local p=$1 mode=$2 t=$3 into="$work/$1.$2.$3"
  if [ "$p" = fasttext ]; then
    local command=cbow
    [ "$mode" = cbow ] || command=skipgram
    if [ "$t" = 0 ]; then
      timed "$into" fasttext "$command" -input "$corpus" -output "$work/f" -dim 1 -epoch 0 -minCount 5 -minn 0 \
        -maxn 0 -thread 1 -verbose 0
    else
      timed "$into" fasttext "$command" -input "$corpus" -output "$work/f" -dim 100 -ws 5 -neg 5 -t 1e-3 -epoch 1 \
        -minCount 5 -minn 0 -maxn 0 -thread "$t" -verbose 0
    fi
  else
    local bin cbow=1
    bin=$(binary_of "$p")
    [ "$mode" = cbow ] || cbow=0
    if [ "$t" = 0 ]; then
      timed "$into" "$bin" -train "$corpus" -save-vocab "$work/v.$p" -min-count 5 -debug 0
    else
      # shellcheck disable=SC2086
      # The first occurrence of an option wins: the extra ones come first.
      timed "$into" "$bin" $extra -train "$corpus" -output "$work/l.$p" -binary 1 -size 100 -window 5 \
        -negative 5 -hs 0 -sample 1e-3 -iter 1 -min-count 5 -cbow "$cbow" -threads "$t" -debug 0
    fi
  fi
}

for r in $(seq "$rounds"); do
  for p in $programs; do run "$p" cbow 0; done
  for mode in $modes; do
    for t in $threads; do
      for p in $programs; do
        run "$p" "$mode" "$t"
        printf 'round %d %-8s %-4s %2s threads: %s s\n' "$r" "$p" "$mode" "$t" "$(tail -1 "$work/$p.$mode.$t" | cut -d' ' -f1)"
      done
    done
  done
  if [ "$setup" = 1 ]; then
    head -1 "$corpus" >"$work/one-line.txt"
    for p in lumora ${base:+base}; do
      bin=$(binary_of "$p")
      "$bin" -train "$corpus" -save-vocab "$work/v.$p" -min-count 5 -debug 0 >/dev/null
      timed "$work/$p.setup" "$bin" -train "$work/one-line.txt" -read-vocab "$work/v.$p" -output "$work/l.$p" \
        -binary 1 -size 100 -negative 5 -hs 0 -sample 1e-3 -iter 1 -min-count 5 -cbow 1 -threads 4 -debug 0
    done
  fi
done

echo
echo "corpus $corpus: $tokens tokens; medians of $rounds rounds"
for p in $programs; do
  printf '%-8s vocabulary-only run %6.2f s   peak RSS %5d MB\n' "$p" "$(median "$work/$p.cbow.0" 1)" \
    $(($(median "$work/$p.cbow.0" 2) / 1024))
done
echo
printf '| mode | threads |'
for p in $programs; do printf ' %s s | %s words/s/thread | %s RSS MB |' "$p" "$p" "$p"; done
[ "$fasttext" = 0 ] || printf ' lumora / fasttext |'
[ -z "$base" ] || printf ' lumora / base |'
echo
for mode in $modes; do
  for t in $threads; do
    printf '| %s | %s |' "$mode" "$t"
    declare -A rate=()
    for p in $programs; do
      whole=$(median "$work/$p.$mode.$t" 1)
      vocab=$(median "$work/$p.cbow.0" 1)
      rate[$p]=$(awk -v w="$whole" -v v="$vocab" -v n="$tokens" -v t="$t" 'BEGIN { printf "%.0f", n / (w - v) / t }')
      printf ' %.2f | %dk | %d |' "$whole" $((rate[$p] / 1000)) $(($(median "$work/$p.$mode.$t" 2) / 1024))
    done
    [ "$fasttext" = 0 ] || awk -v a="${rate[lumora]}" -v b="${rate[fasttext]}" 'BEGIN { printf " %.2f |", a / b }'
    [ -z "$base" ] || awk -v a="${rate[lumora]}" -v b="${rate[base]}" 'BEGIN { printf " %.2f |", a / b }'
    echo
  done
done
if [ "$setup" = 1 ]; then
  echo
  for p in lumora ${base:+base}; do
    s=$(median "$work/$p.setup" 1)
    if [ -f "$work/$p.cbow.4" ]; then
      awk -v s="$s" -v w="$(median "$work/$p.cbow.4" 1)" -v p="$p" \
        'BEGIN { printf "%s set-up + output %.2f s = %.1f%% of the 4-thread CBOW run (%.2f s)\n", p, s, 100 * s / w, w }'
    else
      printf '%s set-up + output %.2f s\n' "$p" "$s"
    fi
  done
fi
