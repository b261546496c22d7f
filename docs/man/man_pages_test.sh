#!/usr/bin/env bash
# The manual pages format without a warning from man or groff, and each one
# documents every option its program's help text lists.
#   man_pages_test.sh MAN_DIR [BIN_DIR]
set -uo pipefail
dir=$1
bin=${2:-}
status=0
for page in lumora lumora-annotate lumora-query; do
  file=$dir/$page.1
  if [ ! -f "$file" ]; then
    echo "missing $file"; status=1; continue
  fi
  # man-db's own checks (and groff's through it), then groff's every warning
  # class with tbl, as a packager's lint would run them.
  out=$({ LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings=w -l "$file" 2>&1 >/dev/null
          groff -man -ww -z -t "$file" 2>&1; })
  if [ -n "$out" ]; then
    echo "$page.1 warns:"; echo "$out"; status=1
  fi
  grep -q 'version' "$file" || { echo "$page.1 does not mention -version"; status=1; }
done

# Every option of a help text appears in the page as \-name (groff's minus).
check_options() {  # check_options PAGE HELP_TEXT
  local page=$1 help=$2 option
  for option in $(grep -oE '(^|[[:space:]])-[a-z][a-z_-]*' <<<"$help" | tr -d ' \t' | sort -u); do
    grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$dir/$page.1" ||
      { echo "$page.1 lacks $option, listed by '$page -h'"; status=1; }
  done
}
if [ -n "$bin" ]; then
  check_options lumora "$("$bin/lumora" | grep -E '^[[:space:]]+-')"
  check_options lumora-annotate "$("$bin/src/annotate/lumora-annotate" -h | grep -E '^  -')"
  check_options lumora-query "$("$bin/src/query/lumora-query" -h | grep -E '^  -')"
fi
[ $status -eq 0 ] && echo "manual pages: no warnings"
exit $status
