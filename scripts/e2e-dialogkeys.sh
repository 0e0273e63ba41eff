#!/usr/bin/env bash
# The shared dialogs under real key presses (xdotool): Enter chooses the focused first button,
# Escape closes as cancelled, typed text and Enter submit the input dialog, Enter in a delete
# question keeps the item, Enter in the cloud's conflict and same-name questions keeps the other
# version, Escape closes the row menu, Ctrl+/ opens the editor's help and Escape closes it.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/devserver.sh

log=$(VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/dialogkeys.html" \
  scripts/xrun.sh -t 90 -- bash -c '
  . scripts/walk.sh
  out=$VM_XDG/page.log
  build-dev/velunmira-cut >"$out" 2>&1 & pid=$!
  w=$(main_window)
  seen() { for _ in $(seq 1 200); do grep -q "$1\$" "$out" && return; sleep 0.1; done; }
  step() {
    seen "E2E ready $1"
    sleep 0.3
    xdotool windowactivate --sync "$w"
    shift
    "$@"
  }
  step 1 xdotool key Return
  step 2 xdotool key Escape
  step 3 bash -c "xdotool type --delay 50 abc; xdotool key Return"
  step 4 xdotool key Escape
  step 5 xdotool key Escape
  step 6 xdotool key Return
  step 7 xdotool key Return
  step 8 xdotool key Return
  step 9 xdotool key Escape
  # Escape once the page says the help is open.
  step 10 xdotool key ctrl+slash
  seen "E2E help open 10"
  xdotool key Escape
  wait $pid
  cat "$out"' 2>&1)
expected='E2E keys ["ok",null,"abc",null,null,false,"cancel","cancel","closed","help opened, closed"]'
if grep -qF "$expected" <<<"$log"; then
  echo "  ok   dialogs answer real Enter and Escape"
else
  echo "  FAIL dialogs under real keys: $(grep -E 'E2E|CONSOLE' <<<"$log")"
  exit 1
fi
