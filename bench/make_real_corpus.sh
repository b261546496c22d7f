#!/usr/bin/env bash
# Builds a real-text corpus from Debian text packages (dictionary
# definitions, a bible translation, fortunes and the glosses of the WordNet
# data): lowercased, letters, digits and apostrophes kept, everything else a
# blank, one sentence per line. One copy is 8.4M words in 0.93M sentences
# (9.4M tokens with the line ends), 46 MB; the default of two copies makes
# 18.7M tokens. Installs the packages it needs when they are missing and
# caches the result under bench/out/; prints the corpus path. --no-wordnet
# leaves the WordNet glosses out (a corpus for models scored on WordNet's
# own examples). --man makes a corpus of another domain the same way: the
# English manual pages of /usr/share/man (sections 1 to 8) as groff
# renders them, cached as bench/out/man-x1.txt.
#
#   bench/make_real_corpus.sh [--copies 2] [--no-wordnet] [--man] [--out bench/out/real-x2.txt]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
copies=2
out=
wordnet=1
man=0
while [ $# -gt 0 ]; do
  case "$1" in
    --copies) copies=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-wordnet) wordnet=0; shift ;;
    --man) man=1; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ]; then
  out="$top/bench/out/real-x$copies.txt"
  [ "$wordnet" = 1 ] || out="$top/bench/out/real-x$copies-nowordnet.txt"
  [ "$man" = 0 ] || out="$top/bench/out/man-x$copies.txt"
fi
if [ -s "$out" ]; then echo "$out"; exit 0; fi
mkdir -p "$(dirname "$out")"

need=()
if [ "$man" = 1 ]; then
  command -v groff >/dev/null || need+=(groff)
else
  [ -e /usr/share/dictd/gcide.dict.dz ] || need+=(dict-gcide)
  [ -e /usr/share/dictd/foldoc.dict.dz ] || need+=(dict-foldoc)
  [ -e /usr/share/dictd/jargon.dict.dz ] || need+=(dict-jargon)
  command -v bible >/dev/null || need+=(bible-kjv)
  [ -d /usr/share/games/fortunes ] || need+=(fortunes)
  [ -e /usr/share/wordnet/data.noun ] || need+=(wordnet-base)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  apt-get update -qq >&2 && apt-get install -y -qq "${need[@]}" >/dev/null
fi

# Each page rendered without hyphenation on one long line per paragraph,
# without its header and footer lines; four renderers at a time, each into a
# file of its own so that the pages stay whole.
man_pages() {
  local pages="$tmp.pages"
  mkdir -p "$pages"
  find /usr/share/man/man[1-8] -type f -name '*.gz' | sort | split -l 500 - "$pages/list."
  ls "$pages"/list.* | xargs -P 4 -I{} sh -c '
    while read -r f; do
      zcat "$f" 2>/dev/null | groff -mandoc -t -Tutf8 -rLL=2000n -rHY=0 -P -cbou 2>/dev/null | sed "1d;\$d"
      echo
    done <"{}" >"{}.txt"'
  cat "$pages"/list.*.txt
  rm -rf "$pages"
}

sources() {
  if [ "$man" = 1 ]; then man_pages; return 0; fi
  for d in gcide foldoc jargon; do zcat "/usr/share/dictd/$d.dict.dz"; echo; done
  bible gen1:1-rev22:21 </dev/null | sed 's/^ *[0-9]* //'
  echo
  for f in /usr/share/games/fortunes/*; do
    case "$f" in *.dat|*.u8) continue ;; esac
    [ -f "$f" ] && sed 's/^%$//' "$f"
    echo
  done
  # WordNet glosses: the text after " | " on each data line, one paragraph each.
  [ "$wordnet" = 1 ] || return 0
  for pos in noun verb adj adv; do
    sed -n 's/^[0-9].* | //p' "/usr/share/wordnet/data.$pos" | sed 's/$/\n/'
  done
}

# Paragraphs (runs of non-blank lines) are joined, then cut into sentences
# after ".", "!", "?" or ";" followed by a blank.
tmp="$out.tmp.$$"
trap 'rm -rf "$tmp" "$tmp.1" "$tmp.pages"' EXIT
sources | perl -ne '
  BEGIN { $para = ""; }
  sub flush {
    my $t = lc $para; $para = "";
    $t =~ s/([.!?;])\s+/$1\n/g;
    for my $s (split /\n/, $t) {
      $s =~ s/[^a-z0-9\x27]+/ /g;
      $s =~ s/(^| )\x27+|\x27+( |$)/ /g;
      $s =~ s/^ +| +$//g;
      my $n = () = $s =~ / /g;
      print "$s\n" if $n >= 2;
    }
  }
  if (/^\s*$/) { flush(); } else { chomp; $para .= " " . $_; }
  END { flush(); }' >"$tmp.1"
: >"$tmp"
for _ in $(seq "$copies"); do cat "$tmp.1" >>"$tmp"; done
mv "$tmp" "$out"
echo "$out"
