#!/usr/bin/env bash
# Installs the dependencies, builds everything (Release, build/release) and runs pellux's
# main job: the option table, then a run on a scene path that does not exist, which ends
# with exit status 1 after the version and CPU report.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --parallel "$(nproc)"

pellux=build/release/src/pellux
echo "+ $pellux --help"
"$pellux" --help

scene=scenes/does-not-exist.xml
echo "+ $pellux --scene_filename $scene"
status=0
"$pellux" --scene_filename "$scene" || status=$?
echo "pellux exited with status $status"
if [ "$status" -ne 1 ]; then
  echo "build-and-run: expected status 1 (scene file missing)" >&2
  exit 1
fi
