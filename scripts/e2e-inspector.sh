#!/usr/bin/env bash
# The style inspector in the release build under the real mouse and keyboard (xdotool): the
# size slider dragged and undone, hex colours typed, the preset without outline, the picture
# chip at 79 %, read back from draft.json. Screenshots go to $SHOTS if set (the default style's
# values, the bigger subtitle, the dimmed outline section, a cue text shown literally; none of
# them shows a tablet bar). Coordinates are those of the maximised 1600 × 1000 screen.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 150 -- bash -c '
  . scripts/walk.sh
  json=$(node ui/e2e/proc/inspectorseed.mjs "$XDG_DATA_HOME")
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/inspector-$1.png"; true; }
  get() { node -e "try{const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log(String(eval(process.argv[2])))}catch(e){console.log(\"?\")}" "$json" "$1"; }
  # Waits up to 15 s for an expression over the draft to read as wanted; prints what it saw last.
  await() { local want=$1 got=""; for _ in $(seq 150); do got=$(get "$2"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  ./build/velunmira-cut & pid=$!
  w=$(main_window)
  sleep 3
  xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 400 286 click 1
  sleep 4
  shot default
  # The ruler at 2 s puts the first cue on the stage; then the size slider is dragged a little.
  xdotool mousemove 261 743 click 1; sleep 1
  xdotool mousemove 1365 261 mousedown 1
  for x in 1368 1371 1374 1377 1380 1383; do xdotool mousemove $x 261; sleep 0.05; done
  xdotool mouseup 1
  echo "dragged $(await true "d.subtitleStyle.fontSizeRel > 52/720")"
  sleep 1.5
  shot bigger
  xdotool key ctrl+z
  echo "undone $(await true "d.subtitleStyle.fontSizeRel === 52/720")"
  # Hex colours: five digits change nothing, six are stored in upper case.
  xdotool mousemove 1371 338 click 1; sleep 1
  xdotool mousemove 1434 460 click 1
  xdotool key ctrl+a; xdotool type --delay 20 "#12345"; xdotool key Return
  sleep 2
  echo "five digits $(get d.subtitleStyle.color)"
  xdotool key ctrl+a; xdotool type --delay 20 "#00ff00"
  echo "six digits $(await "#00FF00" d.subtitleStyle.color)"
  xdotool mousemove 700 300 click 1; sleep 0.5
  # The preset without outline, then the panel scrolled to the outline section.
  xdotool mousemove 1305 503 click 1
  echo "preset none $(await "false #FFFFFF" "d.subtitleStyle.strokeOn+\" \"+d.subtitleStyle.color")"
  xdotool mousemove 1440 600
  for _ in $(seq 6); do xdotool click 5; sleep 0.1; done
  sleep 1
  shot stroke-off
  for _ in $(seq 10); do xdotool click 4; done
  # The first cue: its text <b>x</b> shows literally in the panel and on the stage.
  xdotool mousemove 92 172 click 1; sleep 2
  shot literal
  xdotool key Escape
  # The picture on the visual track, then its 79 % chip.
  xdotool mousemove 1463 870 click 1; sleep 1.5
  xdotool mousemove 1309 200 click 1
  echo "chip $(await 0.79 "d.visual[1].scale")"
  sleep 1
  shot picture
  kill $pid; wait $pid 2>/dev/null; true' 2>/dev/null)
. scripts/outcheck.sh
check "dragged true" "dragging 字号 changes fontSizeRel in draft.json"
check "undone true" "one Ctrl+Z restores it exactly"
check "five digits #AA4936" "a hex of five digits changes nothing"
check "six digits #00FF00" "#00ff00 is stored as #00FF00"
check "preset none false #FFFFFF" "preset 无 stores strokeOn false and white text"
check "chip 0.79" "the 79% chip sets the picture's scale to 0.79"
finish
