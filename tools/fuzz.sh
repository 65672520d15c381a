#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz
# and runs each for the given number of seconds.
#
#   tools/fuzz.sh [seconds] [target...]
#
# seconds defaults to 60; 0 only replays the seed corpora once. Targets are
# named without the fuzz_ prefix (base64, ipc, ...); default: all of them.
# As many targets run at once as there are processors; FUZZ_JOBS=1 runs them
# one after the other. Each has a folder of its own (so they never share a
# file): new inputs go to build-fuzz/corpus/<target> (kept between runs),
# findings to build-fuzz/findings/<target>-..., the output of each run to
# build-fuzz/logs/<target>.log.
# Exits non-zero when any target found something or did not build.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
shift || true
JOBS="${FUZZ_JOBS:-$(nproc)}"
case "$SECONDS_EACH" in
  '' | *[!0-9]*) echo "usage: $0 [seconds] [target...]" >&2; exit 2 ;;
esac
case "$JOBS" in
  '' | *[!0-9]* | 0) echo "FUZZ_JOBS must be a positive number" >&2; exit 2 ;;
esac

DIR=build-fuzz
FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTERVALA_FUZZ=ON
       -DTERVALA_BENCHMARKS=OFF)
if command -v ccache >/dev/null; then
  FLAGS+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$DIR" -G Ninja "${FLAGS[@]}" >/dev/null
cmake --build "$DIR" --target fuzzers -j"$(nproc)"

if (($#)); then
  # A target named twice would run twice at once on the same folders.
  mapfile -t TARGETS < <(printf '%s\n' "$@" | awk '!seen[$0]++')
else
  mapfile -t TARGETS < <(cd "$DIR/tests/fuzz" && ls fuzz_* | sed -n 's/^fuzz_\([a-z0-9_]*\)$/\1/p' | sort)
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# The targets write their files for every input: keep them off the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

mkdir -p "$DIR/logs" "$DIR/findings"

# Runs one target in the background shell it was started in and prints its
# one-line verdict (and on failure the lines that say why); fails when the
# target failed.
run_target() {
  local t=$1
  local exe="$DIR/tests/fuzz/fuzz_$t" seeds="tests/fuzz/corpus/$t" log="$DIR/logs/$t.log"
  if [ ! -x "$exe" ]; then
    echo "fuzz_$t: no such target"
    return 1
  fi
  local args=(-artifact_prefix="$DIR/findings/$t-" -timeout=25 -rss_limit_mb=2048
              -print_final_stats=1)
  [ -f "tests/fuzz/$t.dict" ] && args+=(-dict="tests/fuzz/$t.dict")
  local inputs=()
  if [ "$SECONDS_EACH" -eq 0 ]; then
    # Replay: every seed once, nothing new is searched for.
    mapfile -t inputs < <(find "$seeds" -type f 2>/dev/null | sort)
    ((${#inputs[@]})) || { echo "fuzz_$t: no seeds in $seeds"; return 0; }
    args+=(-runs=1)
  else
    mkdir -p "$DIR/corpus/$t"
    args+=(-max_total_time="$SECONDS_EACH")
    inputs=("$DIR/corpus/$t")
    [ -d "$seeds" ] && inputs+=("$seeds")
  fi
  # A background shell ignores SIGINT and dies of SIGTERM without passing it
  # on: stopping this shell must stop its fuzzer too, not leave it running.
  "$exe" "${args[@]}" "${inputs[@]}" >"$log" 2>&1 &
  local fuzzer=$!
  trap 'kill "$fuzzer" 2>/dev/null; exit 143' TERM
  if wait "$fuzzer"; then
    local stats execs
    stats=$(grep -E '^#[0-9]+.*(DONE|INITED)' "$log" | tail -1 || true)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: ok  ${execs:+$execs runs  }${stats:+[$stats]}"
  else
    echo "fuzz_$t: FAILED (log: $log)"
    grep -E 'ERROR|property failed|SUMMARY|Test unit written|runtime error' "$log" | head -20 || true
    return 1
  fi
}

# Verdicts are kept until the target ends, so that the lines of two targets
# running at once never interleave.
declare -A running=() # shell pid -> target
failed=()
reap() {
  local pid rc=0
  wait -n -p pid || rc=$?
  local t=${running[$pid]}
  unset "running[$pid]"
  cat "$DIR/logs/$t.verdict"
  rm -f "$DIR/logs/$t.verdict"
  ((rc == 0)) || failed+=("$t")
}
stop() {
  local pid
  for pid in "${!running[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$DIR/logs/${running[$pid]}.verdict"
  done
  exit 130
}
trap stop INT TERM

for t in "${TARGETS[@]}"; do
  while ((${#running[@]} >= JOBS)); do reap; done
  run_target "$t" >"$DIR/logs/$t.verdict" 2>&1 &
  running[$!]=$t
done
while ((${#running[@]})); do reap; done

if ((${#failed[@]})); then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $DIR/findings/)" >&2
  exit 1
fi
