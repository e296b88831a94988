#!/usr/bin/env bash
# Installs every Debian 12 package Pellux needs to build, test, benchmark and fuzz.
# Idempotent: packages already present are skipped, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libembree-dev libtbb-dev
  libopenexr-dev libimath-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libpugixml-dev libtinyobjloader-dev
  libboost-program-options-dev libboost-system-dev libboost-dev
  libssl-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libeigen3-dev libxtensor-dev xtl-dev libcpuinfo-dev libpcg-cpp-dev
  # The fuzz build (scripts/fuzz.sh): clang, its libFuzzer and sanitizer runtimes, and
  # llvm-symbolizer for readable stack traces.
  clang libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
