#!/usr/bin/env bash
# Installs a built tree under a fresh prefix and checks that every file lands
# where the GNU layout puts it: the programs (runnable from there), the
# tagger model, the manual pages (readable with man -l) and the completions.
#   install_test.sh BUILD_DIR [CMAKE]
set -uo pipefail
build=$1
cmake=${2:-cmake}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"; rm -f "$prefix.log"
  echo "cmake --install failed"; exit 1
fi
rm -f "$prefix.log"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in lumora lumora-annotate lumora-query; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
  page=$prefix/share/man/man1/$program.1
  if [ -f "$page" ]; then
    out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man -l $page warns: $out"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^NAME" ||
      fail "man -l $page shows no NAME section"
  else
    fail "share/man/man1/$program.1 is missing"
  fi
  completion=$prefix/share/bash-completion/completions/$program
  if [ -f "$completion" ]; then
    # bash-completion loads the file named after the command; it must
    # register that very command.
    bash -c 'source "$1" && complete -p "$2"' _ "$completion" "$program" >/dev/null 2>&1 ||
      fail "$completion does not register $program"
  else
    fail "share/bash-completion/completions/$program is missing"
  fi
done

# The tagger model is built only where the Brown corpus was found.
if [ -f "$build/src/annotate/lumora-annotate.tagger" ]; then
  cmp -s "$build/src/annotate/lumora-annotate.tagger" "$prefix/share/lumora/lumora-annotate.tagger" ||
    fail "share/lumora/lumora-annotate.tagger is missing or differs from the built model"
fi

# The installed programs run from the prefix, not from the build tree.
"$prefix/bin/lumora" | grep -q -- "-train" || fail "the installed lumora prints no option list"
"$prefix/bin/lumora-query" -h | grep -q -- "-vectors" || fail "the installed lumora-query prints no option list"
"$prefix/bin/lumora-annotate" -h | grep -q -- "-input" || fail "the installed lumora-annotate prints no option list"

# Nothing else: no test programs, benchmarks or libraries.
unexpected=$(cd "$prefix" && find . -type f | sort | grep -vE '^\./(bin/lumora(-annotate|-query)?|share/man/man1/lumora(-annotate|-query)?\.1|share/bash-completion/completions/lumora(-annotate|-query)?|share/lumora/lumora-annotate\.tagger)$')
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"

if ((failures)); then
  echo "$failures install checks failed (tree under $prefix):"
  (cd "$prefix" && find . | sort)
  exit 1
fi
echo "install: every file in place"
