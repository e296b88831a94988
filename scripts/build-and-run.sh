#!/usr/bin/env bash
# Installs the dependencies, builds pellux (Release, build/release) and does its main job:
# renders the showcase scene scenes/showcase/showcase.xml into an image beside the scene
# and prints where that image went.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --parallel "$(nproc)" --target pellux

pellux=build/release/src/pellux
scene=scenes/showcase/showcase.xml
# The scene's film names showcase.png; pellux stores it in the scene's directory.
image=scenes/showcase/showcase.png

# Marks the start of the run, so an image left over from an earlier run does not count.
marker="$(mktemp)"
trap 'rm -f "$marker"' EXIT

echo "+ $pellux --scene_filename $scene"
status=0
"$pellux" --scene_filename "$scene" || status=$?
if [ "$status" -ne 0 ]; then
  echo "build-and-run: pellux failed with exit status $status" >&2
  exit 1
fi
if [ ! -f "$image" ] || [ ! "$image" -nt "$marker" ]; then
  echo "build-and-run: pellux exited with status 0 but did not write $image" >&2
  exit 1
fi
echo "build-and-run: the showcase image is $(pwd)/$image"
