# Shared by the benchmark scripts: sourced, not run. Expects $work to name
# the scratch folder.

# Runs a command with its output discarded and appends "seconds peak_kB" to
# the file named first.
timed() {
  local into=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -o "$work/rusage" -f '%M' "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(cat "$work/rusage")" >>"$into"
}

# Median of column $2 of file $1.
median() {
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Installs fasttext and GNU time when they are missing.
install_bench_tools() {
  local need=()
  command -v fasttext >/dev/null || need+=(fasttext)
  [ -x /usr/bin/time ] || need+=(time)
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}"
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
  fi
}

# Builds the given targets in the release tree build-bench/ (tests off) and
# sets $build to it.
build_bench() {
  build="$top/build-bench"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_TESTS=OFF >/dev/null
  ninja -C "$build" "$@" >/dev/null
}

# Where the command line left them empty, sets $corpus to the real-text
# corpus (made if missing) and $lumora to a trainer built in build-bench/.
default_corpus_and_lumora() {
  [ -n "$corpus" ] || corpus=$("$top/bench/make_real_corpus.sh")
  if [ -z "$lumora" ]; then
    build_bench lumora
    lumora="$build/lumora"
  fi
}
