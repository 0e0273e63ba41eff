#!/usr/bin/env bash
# The way from the home page to exported files, as a user walks it in the release build
# (xdotool): 开始创作, a video and an SRT file typed into the native chooser, a bigger subtitle
# typed into the inspector's 字号 box, the frame at the playhead as cover, then an export with
# every output on; the band is in the exported picture inside a cue and not in a gap. Then bad
# input: odd names, a full disk, a folder removed during the run, a material gone.
# Screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 480 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  m=$VM_XDG/m
  mkdir -p "$m"
  ffmpeg -v error -f lavfi -i smptebars=size=320x180:rate=25:duration=6 -f lavfi -i sine=duration=6 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$m/walk.mp4"
  printf "1\n00:00:01,000 --> 00:00:03,000\n走一\n\n2\n00:00:04,000 --> 00:00:05,000\n走二\n" >"$m/walk.srt"
  o=$VM_XDG/out
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/walk-$1.png"; true; }
  SIZEBOX="1515 261"
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
  # Waits up to a minute for a command to print the wanted text; prints what it saw last.
  await() { local want=$1; shift; local got="" end=$((SECONDS + 60)); while [ $SECONDS -lt $end ]; do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  # The draft on disk: is EXPRESSION VALUE.
  is() { [ "$(draft "$1")" = "$2" ]; }
  # A field of the export dialog (ex-dir, ex-name) at x y typed until it holds the text whole: its
  # last keys were seen lost on a busy machine, and the export went to the folder above.
  field() { for _ in 1 2 3; do xdotool mousemove "$2" "$3" click 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 10 "$4"
    [ "$(ask_until "$4" "document.getElementById(\"ex-$1\").value" 15)" = "$4" ] && return 0; done; return 1; }
  done_card() { ask_until 导出成功 "document.getElementById(\"ex-done-title\").textContent" >/dev/null; }
  draft() { node -e "const fs=require(\"fs\"),p=require(\"path\");const r=p.join(process.env.XDG_DATA_HOME,\"com.velunmira.cut/drafts\");const d=JSON.parse(fs.readFileSync(p.join(r,fs.readdirSync(r)[0],\"draft.json\")));console.log($1)" 2>/dev/null; }
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 700 100 click 1; editor_ready new
  click 293 73; click 52 112; choose "$m/walk.mp4"
  # The video imported and placed (on disk) before the next pick.
  await 1 draft "d.visual.length" >/dev/null
  click 103 73; click 52 112; choose "$m/walk.srt"
  echo "draft $(await "1 clip 走一,走二" draft "d.visual.length+\" clip \"+d.cues.map(c=>c.text).join(\",\")")"
  # The style: the first cue picked in the list, then 字号 typed into its box (the default is 7).
  click 76 212 1; shot imported
  click $SIZEBOX 0.3; xdotool key ctrl+a; xdotool type --delay 30 "12"; xdotool key Return; sleep 0.5
  until_ok 30 is "d.subtitleStyle.fontSizeRel>52/720" true
  echo "style $(draft "Math.round(d.subtitleStyle.fontSizeRel*1080*7/78)")"
  shot styled
  click 154 869 0; dialog_open dlg-cover
  click 614 622 0; until_ok 100 is "d.cover && d.cover.source" frame
  click 1016 710 0; no_dialog
  click 1564 38 0; dialog_open dlg-export
  click 857 687 1
  until_ok 30 is d.export.audio true || click 857 687 1
  shot dialog
  field dir 1002 255 "$o"
  click 1067 847
  # The files are named after the draft, which is named after the day it was made.
  until_ok 1500 bash -c "ls \"$o\"/*/*.srt" >/dev/null 2>&1
  done_card
  shot done
  echo "files $(ls -A "$o"/*/ | sed "s/^[^.-]*//" | LC_ALL=C sort | tr "\n" " ")"
  echo "kept style $(draft "Math.round(d.subtitleStyle.fontSizeRel*1080*7/78)")"
  # The bars are still; where the band writes its text a frame in the cue (1-3 s, after the
  # 0.1 s cover) differs from frames in the gaps.
  v=$(ls "$o"/*/*.mp4 | head -n1)
  low() { ffmpeg -v info -ss "$1" -i "$v" -ss "$2" -i "$v" -frames:v 1 -filter_complex \
    "[0:v]crop=iw/4:ih/10:iw*3/8:ih*22/25[a];[1:v]crop=iw/4:ih/10:iw*3/8:ih*22/25[b];[a][b]psnr" -f null - 2>&1 |
    sed -n "s/.*PSNR.*average:\([0-9.inf]*\).*/\1/p"; }
  [ -n "${SHOTS:-}" ] && for t in 2.0 3.6; do ffmpeg -v error -y -ss $t -i "$v" -frames:v 1 "$SHOTS/walk-frame$t.png"; done
  cueGap=$(low 2.0 3.6); gapGap=$(low 0.6 3.6)
  echo "psnr cue-gap $cueGap gap-gap $gapGap"
  node -e "const [c,g]=process.argv.slice(1).map(x=>x===\"inf\"?99:Number(x));console.log(\"band \"+(c+10<g?\"only-in-cue\":\"wrong\"))" "$cueGap" "$gapGap"
  xdotool key Escape; no_dialog

  # Bad input, each ending in the done card: nothing of the user touched, no partial file,
  # no temporary folder. The folder field, the name field and 导出 of the dialog:
  again() { click 1564 38 0; dialog_open dlg-export; field dir 1002 255 "$1"; [ -n "$2" ] && field name 1017 225 "$2"; true; }
  kids() { pgrep -P "$pid" -x ffmpeg >/dev/null; }
  parts() { find "$1" -name ".*part*" 2>/dev/null | grep -q .; }
  settled() { sleep 1; until_ok 300 bash -c "! pgrep -P $pid -x ffmpeg >/dev/null"; sleep 1.5; }
  temps() { find "$XDG_CACHE_HOME" -path "*export/*" 2>/dev/null | wc -l; }
  # Quotes, % and a name of 300 characters (cut to 200 bytes).
  long="%s \"q\" x $(printf "a%.0s" $(seq 290))"
  again "$o/n" "$long"; click 1067 847
  until_ok 300 bash -c "ls \"$o\"/n/*/*.srt" >/dev/null 2>&1; done_card; shot odd-name
  n=$(ls "$o/n" | head -n1)
  echo "odd name $( [ "$(printf %s "$n" | wc -c)" -le 200 ] && echo "≤ 200") bytes, ${n:0:8}, $(ls -A "$o/n/$n" | sed "s/^[^.-]*//" | LC_ALL=C sort | tr "\n" " ")"
  xdotool key Escape; no_dialog
  # A full disk: a small tmpfs as target, root only.
  f=$VM_XDG/full; mkdir -p "$f"
  if mount -t tmpfs -o size=4k tmpfs "$f" 2>/dev/null; then
    echo mine >"$f/mine.txt"
    again "$f" ""; click 1067 847; settled; shot full-disk
    echo "full disk partial $(find "$f" -name ".*part*" | wc -l), $(cat "$f/mine.txt"), temp $(temps)"
    umount "$f"; xdotool key Escape; no_dialog
  # Without a full disk nothing was shown: the check fails and says why.
  else echo "full disk not tried: mount of a tmpfs failed (root needed)"; fi
  # The target folder removed while the video is made.
  again "$o/v" ""; click 1067 847
  until_ok 300 parts "$o/v"; rm -rf "$o/v"; settled; shot vanished
  echo "vanished $(find "$o/v" 2>/dev/null | wc -l) paths, temp $(temps)"
  xdotool key Escape; no_dialog
  # The video moved away after the dialog opened.
  again "$o/m" ""; mv "$m/walk.mp4" "$m/moved.mp4"; click 1067 847; settled; shot moved
  echo "material gone $(find "$o/m" 2>/dev/null | wc -l) paths, temp $(temps)"
  mv "$m/moved.mp4" "$m/walk.mp4"; xdotool key Escape; no_dialog
  # Alt+F4 leaves the editor for the home page, and quits there.
  xdotool key --clearmodifiers alt+F4; home_ready
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
. scripts/outcheck.sh
check "draft 1 clip 走一,走二" "开始创作, then a video and an SRT file through the chooser"
check "style 12" "字号 typed into the inspector is stored"
check "files -封面.jpg .mp3 .mp4 .srt " "the export writes the video, cover picture, audio and subtitle files"
check "band only-in-cue" "the band is in the exported picture inside a cue and not in a gap"
check "odd name ≤ 200 bytes, %s _q_ x, -封面.jpg .mp3 .mp4 .srt " "quotes, % and 300 characters: a safe name of at most 200 bytes"
check "full disk partial 0, mine, temp 0" "a full disk: the user's file kept, no partial output or temporary folder"
check "vanished 0 paths, temp 0" "a target folder removed during the run: nothing made again, no temporary folder"
check "material gone 0 paths, temp 0" "a material gone after the dialog opened: no output, no temporary folder"
check "exit 0" "the program ends with 0"
[ -n "${VERBOSE:-}" ] && [ "$fail" = 0 ] && echo "$out"
finish
