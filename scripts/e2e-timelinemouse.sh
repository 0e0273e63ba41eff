#!/usr/bin/env bash
# The timeline under the real mouse (xdotool): a drag of a text item is one undo step, and
# Ctrl + wheel zooms in around the pointer.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/devserver.sh

log=$(VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/timelinemouse.html" \
  scripts/xrun.sh -t 240 -- bash -c '
  out=$VM_XDG/page.log
  build-dev/velunmira-cut >"$out" 2>&1 & pid=$!
  . scripts/walk.sh
  w=$(main_window)
  ready() {
    # The development variant builds its modules at the first load: slow on a busy machine.
    for _ in $(seq 1 1200); do grep -q "E2E ready $1 " "$out" && break; sleep 0.1; done
    sleep 0.3
    grep -o "E2E ready $1 .*" "$out" | head -n1 | cut -d" " -f4-
  }
  read -r x0 y x1 y1 <<<"$(ready 1)"
  # The press only once the window is in front: on a busy machine it can still be coming up.
  xdotool windowactivate --sync "$w"; until_ok 100 mainactive
  xdotool mousemove --window "$w" "$x0" "$y" mousedown 1
  for dx in 5 20 60 110 160; do xdotool mousemove --window "$w" $((x0 + dx)) "$y"; sleep 0.05; done
  xdotool mouseup 1
  read -r wx wy <<<"$(ready 2)"
  xdotool mousemove --window "$w" "$wx" "$wy" keydown ctrl click 4 keyup ctrl
  wait $pid
  cat "$out"' 2>&1)
result=$(grep -o "E2E mouse .*" <<<"$log")
fail=0
check() {
  if grep -qF "$1" <<<"$result"; then echo "  ok   $2"; else echo "  FAIL $2: ${result:-$(grep -E "E2E|CONSOLE" <<<"$log")}"; fail=1; fi
}
check '"dragEnded":true,"start":4,"undo":1,"selected":{"kind":"text","id":"t"}' "a real mouse drag moves the item 2 s in one undo step"
check '"zoomed":true,"zoomIn":true,"timeKept":true' "Ctrl + wheel zooms in around the pointer"
exit $fail
