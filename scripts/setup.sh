#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need, from Debian's
# packages. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git pkg-config clang libclang-rt-14-dev
  libexpected-dev nlohmann-json3-dev libcli11-dev zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils procps time
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
