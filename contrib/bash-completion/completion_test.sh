#!/usr/bin/env bash
# Sources the completion in a plain bash (no bash-completion package) and
# asks it what it offers, as <TAB> would: options by prefix, files after
# options that take one, folders after -wordnet, the fixed values of -mode,
# -kind and the 0/1 switches, nothing after a number.
#   completion_test.sh COMPLETION_FILE [BIN_DIR]
# With BIN_DIR, every option of each program's help text must be offered.
set -uo pipefail
source "$1" || exit 1

function_of() {  # the function that `complete` registered for a command
  complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p'
}
for program in lumora lumora-annotate lumora-query; do
  [ -n "$(function_of "$program")" ] || { echo "no completion registered for $program"; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/wn" "$dir/wordlists"
touch "$dir/corpus.txt" "$dir/corpus two.txt" "$dir/words.txt"

failures=0
# expect "REPLIES" WORD...: the replies in C order, joined by '|'.
# The last word is the one being completed.
expect() {
  local want=$1; shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function
  function=$(function_of "${COMP_WORDS[0]##*/}")
  [ -n "$function" ] && "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd'|')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' offered [$got], expected [$want]"
    failures=$((failures + 1))
  fi
}

expect "-output" lumora -out
expect "-output" lumora -train corpus.txt -ou
expect "-sync-bits|-sync-overlap|-sync-rows|-sync-rule|-sync-words" lumora -sync
expect "-synsets_input|-synsets_target" lumora -synsets
expect "-min-count" /usr/local/bin/lumora -mi
expect "" lumora -outptu
# A value is expected after an option, even one that looks like an option.
expect "" lumora -size ""
expect "" lumora -threads -
expect "0|1" lumora -cbow ""
expect "0|1|2" lumora -synsets_target ""
expect "16|32" lumora -sync-bits ""
expect "$dir/corpus two.txt|$dir/corpus.txt" lumora -train "$dir/cor"
expect "$dir/wn|$dir/wordlists|$dir/words.txt" lumora -read-vocab "$dir/w"

expect "-mode|-mwe" lumora-annotate -m
expect "connected|context" lumora-annotate -mode c
expect "all|connected|context|first" lumora-annotate -input x -mode ""
expect "-adapt|-adapt-weight" lumora-annotate -ad
expect "0|1" lumora-annotate -stopwords ""
expect "$dir/wn|$dir/wordlists" lumora-annotate -wordnet "$dir/w"
expect "$dir/wn|$dir/wordlists|$dir/words.txt" lumora-annotate -input "$dir/w"
expect "none" lumora-annotate -tagger no
expect "--help|--version" lumora-annotate --

expect "-vectors" lumora-query -vec
expect "-version" lumora-query -vers
expect "-k|-kind" lumora-query -vectors v.bin -k
expect "senses|synsets" lumora-query -kind s
expect "0|1" lumora-query -exclude-own ""
expect "" lumora-query -neighbours ban
expect "$dir/wordlists" lumora-query -similarity "$dir/wordl"
expect "$dir/wn|$dir/wordlists" lumora-query -wordnet "$dir/w"

# Other commands are left to their own completions.
expect "" lumora-train -out

# Every option the programs' help texts list is offered after a lone "-".
offered() {  # offered PROGRAM HELP_TEXT
  local option all
  COMP_WORDS=("$1" -)
  COMP_CWORD=1
  "$(function_of "$1")"
  all=" ${COMPREPLY[*]} "
  for option in $(grep -oE '(^|[[:space:]])-[a-z][a-z_-]*' <<<"$2" | tr -d ' \t' | sort -u); do
    [[ $all == *" $option "* ]] || { echo "FAIL: $1 - does not offer $option"; failures=$((failures + 1)); }
  done
}
if [ -n "${2:-}" ]; then
  offered lumora "$("$2/lumora" | grep -E '^[[:space:]]+-')"
  offered lumora-annotate "$("$2/src/annotate/lumora-annotate" -h | grep -E '^  -')"
  offered lumora-query "$("$2/src/query/lumora-query" -h | grep -E '^  -')"
fi

if ((failures)); then
  echo "$failures completion cases failed"
  exit 1
fi
echo "bash completion: all cases pass"
