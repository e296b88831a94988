#!/usr/bin/env bash
# Builds and runs every test twice: a Release build (build/release) and a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan). Any failing test or any
# sanitizer report fails the run. Pass "release" or "asan" to run only one of them.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
variants=("$@")
if [ ${#variants[@]} -eq 0 ]; then
  variants=(release asan)
fi

# A sanitizer report ends the process with a status no test expects from pellux itself.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"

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
    *)
      echo "test.sh: unknown variant '$variant' (use release or asan)" >&2
      exit 2 ;;
  esac
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all tests passed (${variants[*]})"
