#!/usr/bin/env bash
# Cancelling an export in the release build: 20 runs of the 40 s seeded draft, each cancelled
# with the mouse once ffmpeg writes; the time from the click until no ffmpeg child of the
# program is left. Prints p50 and p95 (target p95 ≤ 1 s).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/xrun.sh -t 400 -- bash -c '
  node ui/e2e/proc/exportseed.mjs "$XDG_DATA_HOME" >/dev/null
  o=$VM_XDG/out
  ./build/velunmira-cut >/dev/null 2>&1 & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  sleep 3; xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 400 342 click 1; sleep 3
  xdotool mousemove 1564 38 click 1; sleep 2
  xdotool mousemove 1002 255 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 20 "$o"; sleep 0.3
  times=()
  for _ in $(seq 20); do
    xdotool mousemove 1067 847 click 1
    for _ in $(seq 300); do find "$o" -name ".*part*" 2>/dev/null | grep -q . && break; sleep 0.05; done
    sleep 0.5
    t0=$(date +%s%N)
    xdotool mousemove 983 815 click 1
    while pgrep -P "$pid" -x ffmpeg >/dev/null; do sleep 0.01; done
    times+=($(( ($(date +%s%N) - t0) / 1000000 )))
    sleep 1.5
  done
  kill "$pid"
  printf "%s\n" "${times[@]}" | sort -n | awk "{a[NR]=\$1} END {print \"cancel → no ffmpeg: p50 \" a[int(NR*0.5+0.5)] \" ms, p95 \" a[int(NR*0.95+0.5)] \" ms over \" NR \" runs\"}"
' 2>/dev/null
