#!/usr/bin/env bash
# The editor page in the release build under the real keyboard and mouse (xdotool): a draft
# opened from the home list, keys that seek, step and split, undo and redo, typing in a cue's
# field while a split, a merge and an undo change the draft under it, the name field, a save
# that fails (the editor stays open), a locked track, and the two close requests. Everything is
# read back from draft.json, the window and the page (scripts/pageask.sh); screenshots go to
# $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 240 -- bash -c '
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
  . scripts/pageask.sh
  . scripts/walk.sh
  start_home
  # The first row of the home list (the plain draft).
  xdotool mousemove --window "$w" 400 286 click 1
  editor_ready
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
  # Typing in a cue'"'"'s field right after Ctrl+B (caret after 甲), after Ctrl+J (at the end of
  # the new cue) and after Ctrl+Z (in the last cue): each key lands in the text the draft holds.
  texts() { node -e "console.log(JSON.parse(require(\"fs\").readFileSync(process.argv[1])).cues.map(c=>c.text).join(\" \"))" "$json" 2>/dev/null; }
  rowsjs="[...document.querySelectorAll(\"#cue-list li\")].map((li) => li.querySelector(\"input\")?.value).join(\" \")"
  focusedjs="document.activeElement?.closest?.(\"#cue-list li\")?.dataset.id ?? \"none\""
  # A cue'"'"'s field clicked where the page shows it, until it has the focus.
  field() {
    click_at "document.querySelector(\"#cue-list li[data-id=$1] input\")" 0.1
    ask_until "$1" "$focusedjs" >/dev/null
  }
  cuesjs="window.vm.store.draft.cues.map((c) => c.text).join(\" \")"
  field q1
  xdotool key Home Right ctrl+b a End ctrl+j b
  # The next field is found where the page shows it once these keys are in.
  ask_until "甲 a乙b乙 丙 丙" "$cuesjs" >/dev/null
  field q3
  xdotool key End; xdotool type cd; xdotool key ctrl+z; xdotool type e
  xdotool key Escape
  echo "typed $(await "甲 a乙b乙 丙 丙e" texts) rows $(ask_until "$(texts)" "$rowsjs")"
  shot typed
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --window "$w" $((WIDTH / 2)) 18 click 1
  xdotool key ctrl+a; xdotool type --delay 10 "Sunrise"; xdotool key Tab
  echo "name $(await Sunrise name)"
  # A save that cannot be written: the close request asks, the first answer keeps the editor.
  rm "$json"; mkdir "$json"
  xdotool mousemove --window "$w" $((WIDTH / 2)) 18 click 1
  xdotool key ctrl+a; xdotool type --delay 10 "Kept"; xdotool key Tab
  ask_until true "document.getElementById(\"save-state\").classList.contains(\"bad\")" >/dev/null
  shot failed
  xdotool key --clearmodifiers alt+F4
  ask_until true "document.querySelector(\"dialog[open]\") !== null" >/dev/null
  xdotool key Return; no_dialog
  echo "after failed save $(geom) alive $(kill -0 $pid 2>/dev/null && echo yes)"
  rmdir "$json"
  xdotool key --clearmodifiers alt+F4; home_ready
  echo "closed $(await 1180x760 geom) name $(await Kept name) alive $(kill -0 $pid 2>/dev/null && echo yes)"
  shot home
  # The locked draft: Ctrl+B inside a cue changes nothing on disk.
  before=$(md5sum < "$locked")
  xdotool mousemove --window "$w" 400 342 click 1
  editor_ready
  xdotool key Right Right Right; xdotool key shift+Left; xdotool key ctrl+b
  sleep 2
  shot locked
  echo "locked $([ "$(md5sum < "$locked")" = "$before" ] && echo unchanged || echo changed)"
  xdotool key --clearmodifiers alt+F4; home_ready
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
. scripts/outcheck.sh
check "opened 1600x" "a row opens the draft in a maximised window"
check "split 1-3 4-5 5-6 7-9" "→→→, Shift+←, ↓, ↑, ten Shift+→ and Ctrl+B split 乙丙 at 5 s"
check "undo 1-3 4-6 7-9" "Ctrl+Z undoes the split on disk"
check "redo 1-3 4-5 5-6 7-9" "Ctrl+Shift+Z redoes it"
check "typed 甲 a乙b乙 丙 丙e rows 甲 a乙b乙 丙 丙e" "keys typed right after Ctrl+B, Ctrl+J and Ctrl+Z in a cue's field land in the draft's text, and every row shows it"
check "name Sunrise" "the name field writes the name"
check "after failed save 1600x" "a failed save keeps the editor open on close"
check "alive yes" "the process stays"
check "closed 1180x760 name Kept alive yes" "closing saves the kept edit and gives the window back its size"
check "locked unchanged" "a locked cue track refuses Ctrl+B"
check "exit 0" "a close request on the home page ends with 0"
finish
