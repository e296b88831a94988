#!/usr/bin/env bash
# Builds and runs every test twice: a Release build (build/release) and a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan); then the rendering tests,
# whose render loops run on many threads, under ThreadSanitizer (build/tsan). Any failing
# test or any sanitizer report fails the run. Pass "release", "asan" or "tsan" to run only
# some of them.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
variants=("$@")
if [ ${#variants[@]} -eq 0 ]; then
  variants=(release asan tsan)
fi

# A sanitizer report ends the process with a status no test expects from pellux itself.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
export TSAN_OPTIONS="halt_on_error=1:exitcode=86"

run_variant() {
  local name="$1"
  shift
  local dir="build/$name"
  echo "=== $name: configure, build and test in $dir"
  cmake -S . -B "$dir" -G Ninja "$@" || return 1
  cmake --build "$dir" --parallel "$jobs" || return 1
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

failed=()
for variant in "${variants[@]}"; do
  case "$variant" in
    release)
      run_variant release -DCMAKE_BUILD_TYPE=Release || failed+=(release) ;;
    asan)
      run_variant asan -DCMAKE_BUILD_TYPE=Debug -DPELLUX_SANITIZE=address,undefined \
        -DPELLUX_BUILD_BENCHMARKS=OFF || failed+=(asan) ;;
    tsan)
      # Only the rendering tests: they drive the parallel render loops.
      { cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUX_SANITIZE=thread \
          -DPELLUX_BUILD_BENCHMARKS=OFF &&
        cmake --build build/tsan --parallel "$jobs" --target test_rendering &&
        build/tsan/tests/test_rendering; } || failed+=(tsan) ;;
    *)
      echo "test.sh: unknown variant '$variant' (use release, asan or tsan)" >&2
      exit 2 ;;
  esac
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all tests passed (${variants[*]})"
