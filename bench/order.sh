#!/usr/bin/env bash
# Placing calls in the per-path order while many wait on one file (bench/order.cpp), today's
# order against the one of BEFORE (a git revision, default main) when that one still has the
# older interface. WAITING: the counts of waiting calls (default 0 2500 25000).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build --target bench_order >/dev/null
echo "now:"
build/bench_order ${WAITING:-0 2500 25000}
before=${BEFORE:-main}
dir=$(mktemp -d /tmp/vm-bench-order.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/app"
git show "$before:host/app/order.h" >"$dir/app/order.h"
git show "$before:host/app/order.cpp" >"$dir/app/order.cpp"
if grep -q "Ticket arrive(bool may_write)" "$dir/app/order.h"; then
  g++ -std=c++23 -O2 -DVM_OLD_ORDER -I"$dir" bench/order.cpp "$dir/app/order.cpp" -o "$dir/old" -lpthread
  echo "$before:"
  "$dir/old" ${WAITING_BEFORE:-0 2500 10000}
fi
