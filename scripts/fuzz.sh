#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build/fuzz), replays every stored reproducer (fuzz/regressions), then fuzzes each target for
# the given number of seconds (default 30), starting from the seed corpora that
# fuzz/generate_seed_corpora.py writes plus what earlier runs found (build/fuzz/corpus).
# A crash, a sanitizer report, a leak, an input running over 10 s or a process over 2 GB is a
# finding: its input is kept in build/fuzz/findings/<target>/ and the run fails.
# Inputs grow up to a length fit for each format (max_len below): large enough for files whose
# padding claims memory, small enough that mutations stay quick.
# fuzz/<target>.dict, where present, lists tokens of the format for the mutator.
# Optional: FUZZ_TARGETS="ply png" to fuzz only some targets; FUZZ_JOBS to build with more jobs.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
all_targets=(ply obj serialized scene png jpeg exr)
targets=(${FUZZ_TARGETS:-${all_targets[*]}})
build=build/fuzz
declare -A max_len=([ply]=65536 [obj]=32768 [serialized]=65536 [scene]=16384
                    [png]=65536 [jpeg]=131072 [exr]=65536)
jobs="${FUZZ_JOBS:-$(nproc)}"

cc="$(command -v clang || command -v clang-14)"
cxx="$(command -v clang++ || command -v clang++-14)"
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "fuzz.sh: clang is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

echo "=== fuzz: configure and build in $build"
CC="$cc" CXX="$cxx" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLUX_BUILD_FUZZERS=ON -DPELLUX_BUILD_TESTS=OFF -DPELLUX_BUILD_BENCHMARKS=OFF || exit 1
# Only the targets: the replay below runs every one of them, nothing else is needed.
cmake --build "$build" --parallel "$jobs" --target "${all_targets[@]/#/fuzz_}" || exit 1

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The program's own log lines would only slow the runs down.
export LUMORA_LOG_LEVEL=error
# Every input goes through a file: on a busy disk a write can stall past the time-out, so the
# targets' scratch directories live in memory where there is such a file system.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

echo "=== fuzz: replay the stored reproducers"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300 --no-tests=ignore || exit 1

python3 fuzz/generate_seed_corpora.py "$build/seeds" || exit 1

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  dictionary=()
  if [ -f "fuzz/$target.dict" ]; then dictionary=(-dict="fuzz/$target.dict"); fi
  echo "=== fuzz: $target for ${seconds} s"
  # -close_fd_mask=3: libraries' warnings go nowhere; libFuzzer and the sanitizers keep
  # their own copy of standard error.
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]:-65536}" \
      -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 "${dictionary[@]}" \
      -artifact_prefix="$findings/" "$corpus" "$build/seeds/$target" 2> "$build/fuzz_$target.log"; then
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz.sh: $target: finding kept in $findings/; once mended, add it to fuzz/regressions/$target/" >&2
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$build/fuzz_$target.log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: FINDINGS: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no findings (${targets[*]}, ${seconds} s each)"
