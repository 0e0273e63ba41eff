#!/usr/bin/env bash
# Builds the program (build/velunmira-cut) and, with --dev, the development variant that loads
# the page from the Vite dev server (build-dev/velunmira-cut).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror=OFF; [ "${CI:-}" = true ] && werror=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
if [ "${1:-}" = --dev ]; then
  cmake -S . -B build-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_DEV_SERVER=ON -DVM_TESTS=OFF \
    -DVM_WERROR=$werror >/dev/null
  cmake --build build-dev -j"$jobs" --target velunmira-cut
fi
