#!/usr/bin/env bash
# What a change of the focused cue field's text costs the engine on the editor page (5,000 cues,
# 200 clips), and how much of it the page's web process spends on its CPU. Needs
# scripts/build.sh --dev first.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
BENCH_TIMEOUT=${BENCH_TIMEOUT:-120} bench/page.sh focusfield >"$out" &
runner=$!
# The web process's CPU time (user + system, all threads, in clock ticks) while the page measures.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# The page's web process: the one among this run's own processes.
web_process() {
  local todo=("$runner") p kids
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && { echo "$p"; return; }
    kids=$(pgrep -P "$p")
    [ -n "$kids" ] && todo+=($kids)
  done
}
web=""
for _ in $(seq 1 600); do
  grep -q "BENCH timing starts" "$out" && break
  web=$(web_process)
  sleep 0.2
done
if [ -n "$web" ]; then
  a=$(ticks "$web") t0=$(date +%s%N)
  until grep -q "BENCH done\|BENCH error" "$out" || ! kill -0 "$runner" 2>/dev/null; do sleep 0.2; done
  b=$(ticks "$web") t1=$(date +%s%N)
fi
wait "$runner"
cat "$out"
[ -n "$web" ] && echo "BENCH the web process's CPU time while measuring: $(( (b - a) * 1000 / $(getconf CLK_TCK) )) ms in $(( (t1 - t0) / 1000000 )) ms"
grep -q "BENCH done" "$out"
