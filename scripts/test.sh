#!/usr/bin/env bash
# Builds and runs every test twice: a Release build (build/release) and a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan); then the rendering tests,
# whose render loops run on many threads, under ThreadSanitizer (build/tsan). Any failing
# test or any sanitizer report fails the run. Pass "release", "asan" or "tsan" to run only
# some of them. TEST_JOBS sets the build and test parallelism (default: every core).
# Each stage keeps its build output in build/<stage>/build.log and its test output in
# build/<stage>/ctest.log; the run ends by naming every failing test and the log that holds it.
# Every test has a time limit (the suites set theirs; CTEST_TIMEOUT seconds, default 300, for
# any test that sets none; the ThreadSanitizer suite as a whole SUITE_TIMEOUT, default 1800),
# so a test that hangs fails instead of holding up the run.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="${TEST_JOBS:-$(nproc)}"
timeout="${CTEST_TIMEOUT:-300}"
# A suite run as one process gets the time of all its tests.
timeout_suite="${SUITE_TIMEOUT:-1800}"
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

# run_suite <stage> <suite>: one test program in one process, its output in
# build/<stage>/ctest.log and its failing tests (or the test it stopped in: a sanitizer report
# ends the process) in the list that ctest would have written.
run_suite() {
  local dir="build/$1" suite="$2" status
  echo "=== ${dir#build/}: test $suite"
  timeout --kill-after=30 "$timeout_suite" "$dir/tests/$suite" 2>&1 | tee "$dir/ctest.log"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    mkdir -p "$dir/Testing/Temporary"
    {
      sed -nE 's/^\[  FAILED  \] ([^ ,]+\.[^ ,]+).*/0:\1/p' "$dir/ctest.log" | sort -u
      if ! grep -q '^\[  FAILED  \]' "$dir/ctest.log"; then
        sed -nE 's/^\[ RUN      \] (.*)/0:\1 (the process ended in it, status '"$status"')/p' \
          "$dir/ctest.log" | tail -n 1
      fi
    } > "$dir/Testing/Temporary/LastTestsFailed.log"
  fi
  return "$status"
}

failed=()
for variant in "${variants[@]}"; do
  stage_start=$SECONDS
  case "$variant" in
    release)
      { configure_and_build release "" -DCMAKE_BUILD_TYPE=Release &&
        run_tests release; } || failed+=(release) ;;
    asan)
      { configure_and_build asan "" -DCMAKE_BUILD_TYPE=Debug -DPELLUX_SANITIZE=address,undefined \
          -DPELLUX_BUILD_BENCHMARKS=OFF &&
        run_tests asan; } || failed+=(asan) ;;
    tsan)
      # Only the rendering tests: they drive the parallel render loops. They run in one
      # process, not one per test: the task scheduler library, which is not built with the
      # race detector, starts its workers once then, and its start-up can look like a race.
      { configure_and_build tsan test_rendering -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DPELLUX_SANITIZE=thread -DPELLUX_BUILD_BENCHMARKS=OFF &&
        run_suite tsan test_rendering; } || failed+=(tsan) ;;
    *)
      echo "test.sh: unknown variant '$variant' (use release, asan or tsan)" >&2
      exit 2 ;;
  esac
  echo "test.sh: $variant took $((SECONDS - stage_start)) s"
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
