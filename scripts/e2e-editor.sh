#!/usr/bin/env bash
# The editor page in the release build under the real keyboard and mouse (xdotool): a draft
# opened from the home list, keys that seek, step and split, undo and redo, the name field,
# a save that fails (the editor stays open), a locked track, and the two close requests.
# Everything is read back from draft.json and the window; screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 120 -- bash -c '
  data=$XDG_DATA_HOME
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  node ui/e2e/proc/editorseed.mjs "$data" locked >/dev/null
  json=$data/com.velunmira.cut/drafts/seeded/draft.json
  locked=$data/com.velunmira.cut/drafts/seeded-locked/draft.json
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/$1.png"; true; }
  cues() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log(d.cues.map(c=>c.start+\"-\"+c.end).join(\" \"))" "$json" 2>/dev/null; }
  name() { node -e "console.log(JSON.parse(require(\"fs\").readFileSync(process.argv[1])).name)" "$json" 2>/dev/null; }
  # Waits up to 10 s for a command to print the wanted text; prints what it saw last.
  await() { local want=$1; shift; local got=""; for _ in $(seq 100); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  geom() { eval "$(xdotool getwindowgeometry --shell "$w")"; echo "${WIDTH}x${HEIGHT}"; }
  ./build/velunmira-cut & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  sleep 3
  xdotool windowactivate --sync "$w"
  # The first row of the home list (the plain draft).
  xdotool mousemove --window "$w" 400 286 click 1
  sleep 3
  echo "opened $(geom)"
  shot opened
  xdotool key Right Right Right; xdotool key shift+Left; xdotool key Down; xdotool key Up
  for _ in $(seq 10); do xdotool key shift+Right; done
  xdotool key ctrl+b
  echo "split $(await "1-3 4-5 5-6 7-9" cues)"
  xdotool key ctrl+z
  echo "undo $(await "1-3 4-6 7-9" cues)"
  xdotool key ctrl+shift+z
  echo "redo $(await "1-3 4-5 5-6 7-9" cues)"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --window "$w" $((WIDTH / 2)) 18 click 1
  xdotool key ctrl+a; xdotool type --delay 10 "Sunrise"; xdotool key Tab
  echo "name $(await Sunrise name)"
  # A save that cannot be written: the close request asks, the first answer keeps the editor.
  rm "$json"; mkdir "$json"
  xdotool mousemove --window "$w" $((WIDTH / 2)) 18 click 1
  xdotool key ctrl+a; xdotool type --delay 10 "Kept"; xdotool key Tab
  sleep 2
  shot failed
  xdotool key --clearmodifiers alt+F4; sleep 1.5; xdotool key Return; sleep 1
  echo "after failed save $(geom) alive $(kill -0 $pid 2>/dev/null && echo yes)"
  rmdir "$json"
  xdotool key --clearmodifiers alt+F4; sleep 2
  echo "closed $(geom) name $(name) alive $(kill -0 $pid 2>/dev/null && echo yes)"
  shot home
  # The locked draft: Ctrl+B inside a cue changes nothing on disk.
  before=$(md5sum < "$locked")
  xdotool mousemove --window "$w" 400 342 click 1
  sleep 3
  xdotool key Right Right Right; xdotool key shift+Left; xdotool key ctrl+b
  sleep 2
  shot locked
  echo "locked $([ "$(md5sum < "$locked")" = "$before" ] && echo unchanged || echo changed)"
  xdotool key --clearmodifiers alt+F4; sleep 2
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
. scripts/outcheck.sh
check "opened 1600x" "a row opens the draft in a maximised window"
check "split 1-3 4-5 5-6 7-9" "→→→, Shift+←, ↓, ↑, ten Shift+→ and Ctrl+B split 乙丙 at 5 s"
check "undo 1-3 4-6 7-9" "Ctrl+Z undoes the split on disk"
check "redo 1-3 4-5 5-6 7-9" "Ctrl+Shift+Z redoes it"
check "name Sunrise" "the name field writes the name"
check "after failed save 1600x" "a failed save keeps the editor open on close"
check "alive yes" "the process stays"
check "closed 1180x760 name Kept alive yes" "closing saves the kept edit and gives the window back its size"
check "locked unchanged" "a locked cue track refuses Ctrl+B"
check "exit 0" "a close request on the home page ends with 0"
finish
