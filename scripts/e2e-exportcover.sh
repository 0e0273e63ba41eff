#!/usr/bin/env bash
# The cover changed while an export runs, as a user does it in the release build (xdotool): a
# draft with a blue picture as cover exported with 封面添加至视频片头 ticked, 收起至首页, the
# draft opened again and its red picture (one of its materials) made the cover in the cover
# dialog while the video is still being made. The exported video's first frame and its -封面.jpg both show the cover the run
# began with. Screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 420 -- bash -c '
  data=$XDG_DATA_HOME
  . scripts/pageask.sh
  . scripts/walk.sh
  m=$VM_XDG/m o=$VM_XDG/out
  mkdir -p "$m" "$o"
  # Long enough that the video is still being made when the new cover is in place (an idle
  # machine makes it in about 12 s).
  ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=25:duration=${COVER_CLIP_SECONDS:-90} -f lavfi -i sine=duration=${COVER_CLIP_SECONDS:-90} \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$m/clip.mp4"
  convert -size 640x360 xc:blue "$m/blue.png"
  convert -size 640x360 xc:red "$m/red.png"
  node -e "
    const fs = require(\"fs\"), p = require(\"path\");
    const [root, clip, cover, red, seconds] = process.argv.slice(1);
    const dir = p.join(root, \"com.velunmira.cut/drafts/c\");
    fs.mkdirSync(dir, {recursive: true});
    const now = Date.now();
    fs.writeFileSync(p.join(dir, \"draft.json\"), JSON.stringify({
      schema: 1, id: \"c\", name: \"封面片\", createdAt: now, updatedAt: now, ratio: \"16:9\", coverIntro: false,
      cover: {source: \"image\", path: cover},
      materials: [{id: \"v\", kind: \"video\", name: \"clip.mp4\", path: clip, size: fs.statSync(clip).size, duration: +seconds, width: 320, height: 180, hasAudio: true},
        {id: \"r\", kind: \"image\", name: \"red.png\", path: red, size: fs.statSync(red).size, duration: 0, width: 640, height: 360}],
      visual: [{id: \"c1\", materialId: \"v\", start: 0, in: 0, duration: +seconds, volume: 1, muted: false, scale: 1, x: 0, y: 0}],
      audio: [], texts: [], cues: [{id: \"q1\", start: 1, end: 3, text: \"封\"}],
      trackLock: {text: false, cue: false, visual: false, audio: false}}));
  " "$data" "$m/clip.mp4" "$m/blue.png" "$m/red.png" "${COVER_CLIP_SECONDS:-90}"
  d=$data/com.velunmira.cut/drafts/c
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/cover-$1.png"; true; }
  draft() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log($1)" "$d/draft.json" 2>/dev/null; }
  is() { [ "$(draft "$1")" = "$2" ]; }
  # A picture named by its mean colour: blue, red or other (with its values).
  colour() { convert "$1" -resize 1x1\! -depth 8 txt:- 2>/dev/null | node -e "
    const t = require(\"fs\").readFileSync(0, \"utf8\"); const m = /\((\d+),(\d+),(\d+)/.exec(t);
    if (!m) { console.log(\"unreadable\"); process.exit(); }
    const [r, g, b] = m.slice(1).map(Number);
    console.log(b > 180 && r < 60 && g < 60 ? \"blue\" : r > 180 && g < 60 && b < 60 ? \"red\" : \"other(\" + [r, g, b] + \")\");"; }
  iscolour() { [ "$(colour "$1")" = "$2" ]; }
  # The video of the run is being encoded (its pictures, not the cover picture after it).
  encoding() { pgrep -a -P "$pid" -x ffmpeg | grep -q -- "-c:v "; }
  running() { ask "document.getElementById(\"ex-pct\").textContent"; }
  started() { [[ $(running) =~ ^[0-9.]+%$ ]] && encoding; }
  start_home
  click_steady "document.querySelector(\"#draft-rows tr.draft\")"; editor_ready
  click_steady "document.getElementById(\"btn-export\")"; dialog_open dlg-export
  # 封面添加至视频片头 ticked, the files into a folder of the walk.
  click_steady "document.getElementById(\"ex-intro\")"
  until_ok 100 is d.coverIntro true
  dirtyped() { [ "$(ask "document.getElementById(\"ex-dir\").value")" = "$o" ]; }
  for _ in 1 2 3; do
    click_steady "document.getElementById(\"ex-dir\")"; xdotool key ctrl+a; xdotool type --delay 20 "$o"
    until_ok 50 dirtyped && break
  done
  shot dialog
  click_steady "document.getElementById(\"ex-go\")"
  until_ok 600 started
  echo "started at $(running)"
  click_steady "document.getElementById(\"ex-hide\")"; home_ready
  click_steady "document.querySelector(\"#draft-rows tr.draft\")"; editor_ready
  # Whatever the page shows over the editor on the way back is closed first.
  ask_until false "document.getElementById(\"dlg-export\").open" 10 >/dev/null
  [ "$(ask "document.getElementById(\"dlg-export\").open")" = true ] && { xdotool key Escape; no_dialog; }
  shot editor
  # The cover box at the start of the timeline, then 用「red.png」.
  xdotool mousemove 154 869 click 1; dialog_open dlg-cover
  click_steady "document.querySelector(\"#cover-mats button\")"
  until_ok 300 is d.cover.path "$m/red.png"
  until_ok 300 iscolour "$d/cover.png" red
  # The change counts only if it came while the video was still being made.
  if encoding; then echo "changed mid-run at $(running)"; else echo "changed after the video was made ($(running))"; fi
  shot changed
  click_steady "document.querySelector(\"#dlg-cover [data-close]\")"; no_dialog
  ask_until 导出成功 "document.getElementById(\"ex-done-title\").textContent" 900 >/dev/null
  until_ok 600 bash -c "ls \"$o\"/*/*-封面.jpg \"$o\"/*/*.mp4" >/dev/null 2>&1
  v=$(ls "$o"/*/*.mp4 | head -n1); j=$(ls "$o"/*/*-封面.jpg | head -n1)
  ffmpeg -v error -y -i "$v" -frames:v 1 "$VM_XDG/first.png"
  [ -n "${SHOTS:-}" ] && cp "$VM_XDG/first.png" "$SHOTS/cover-first.png" && cp "$j" "$SHOTS/cover-jpeg.jpg"
  echo "outcome $(ask "document.getElementById(\"ex-done-title\").textContent")"
  echo "first frame $(colour "$VM_XDG/first.png"), jpeg $(colour "$j")"
  xdotool key Escape; no_dialog
  xdotool key --clearmodifiers alt+F4; home_ready
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
. scripts/outcheck.sh
check "changed mid-run at " "the red picture made the cover in the cover dialog while the video was being made"
check "outcome 导出成功" "the export ends in 导出成功"
check "first frame blue, jpeg blue" "the video's opening and -封面.jpg both show the cover the run began with"
check "exit 0" "the program ends with 0"
[ -n "${VERBOSE:-}" ] && [ "$fail" = 0 ] && echo "$out"
finish
