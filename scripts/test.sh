#!/usr/bin/env bash
# Builds and runs every test twice: a Release build (build/release) and a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan); then the rendering tests,
# whose render loops run on many threads, under ThreadSanitizer (build/tsan). Any failing
# test or any sanitizer report fails the run. Pass "release", "asan" or "tsan" to run only
# some of them. TEST_JOBS sets the build and test parallelism (default: every core).
# Each stage keeps its build output in build/<stage>/build.log and its test output in
# build/<stage>/ctest.log; the run ends by naming every failing test and the log that holds it.
# Every test has a time limit (the suites set theirs; CTEST_TIMEOUT seconds, default 300, for
# any test that sets none), so a test that hangs fails instead of holding up the run.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="${TEST_JOBS:-$(nproc)}"
timeout="${CTEST_TIMEOUT:-300}"
variants=("$@")
if [ ${#variants[@]} -eq 0 ]; then
  variants=(release asan tsan)
fi

# A sanitizer report ends the process with a status no test expects from pellux itself.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
export TSAN_OPTIONS="halt_on_error=1:exitcode=86"

# configure_and_build <stage> <target or ""> <cmake options...>: output to build/<stage>/build.log too.
configure_and_build() {
  local dir="build/$1" target="$2"
  shift 2
  echo "=== ${dir#build/}: configure and build in $dir"
  mkdir -p "$dir"
  # A list left by an earlier run would name tests that this run never reached.
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  {
    cmake -S . -B "$dir" -G Ninja "$@" &&
      cmake --build "$dir" --parallel "$jobs" ${target:+--target "$target"}
  } 2>&1 | tee "$dir/build.log"
}

# run_tests <stage> <ctest options...>: the stage's tests, their output in build/<stage>/ctest.log.
run_tests() {
  local dir="build/$1"
  shift
  echo "=== ${dir#build/}: test"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout "$timeout" \
    --output-log "$dir/ctest.log" "$@"
}

failed=()
for variant in "${variants[@]}"; do
  case "$variant" in
    release)
      { configure_and_build release "" -DCMAKE_BUILD_TYPE=Release &&
        run_tests release; } || failed+=(release) ;;
    asan)
      { configure_and_build asan "" -DCMAKE_BUILD_TYPE=Debug -DPELLUX_SANITIZE=address,undefined \
          -DPELLUX_BUILD_BENCHMARKS=OFF &&
        run_tests asan; } || failed+=(asan) ;;
    tsan)
      # Only the rendering tests: they drive the parallel render loops. The suites that are
      # not built here stand in ctest's list as <suite>_NOT_BUILT.
      { configure_and_build tsan test_rendering -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DPELLUX_SANITIZE=thread -DPELLUX_BUILD_BENCHMARKS=OFF &&
        run_tests tsan --exclude-regex '_NOT_BUILT$'; } || failed+=(tsan) ;;
    *)
      echo "test.sh: unknown variant '$variant' (use release, asan or tsan)" >&2
      exit 2 ;;
  esac
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  for stage in "${failed[@]}"; do
    list="build/$stage/Testing/Temporary/LastTestsFailed.log"
    if [ -s "$list" ]; then
      echo "  $stage: failing tests (output in build/$stage/ctest.log):" >&2
      sed -E 's/^[0-9]+:/    /' "$list" >&2
    else
      echo "  $stage: no failing test recorded: configure or build failed (build/$stage/build.log)" >&2
    fi
  done
  exit 1
fi
echo "test.sh: all tests passed (${variants[*]})"
