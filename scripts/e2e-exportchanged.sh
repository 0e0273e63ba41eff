#!/usr/bin/env bash
# A source changed while the export reads it, in the release build under the real keyboard and
# mouse (xdotool): a 40 s lecture with sound on the timeline, exported; once ffmpeg has read a
# part of it (its position in the file, in /proc) ffmpeg is held (SIGSTOP) and the lecture cut to
# a third (as a copy over it or an unfinished download does), then let go. The run fails with
# 「lecture.mp4」在导出时被改动了 and leaves nothing in the folder. The same for the lecture replaced by
# a 3 s file without sound (ffmpeg itself fails on it). Screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
out=$(scripts/xrun.sh -t 420 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  m=$VM_XDG/m
  mkdir -p "$m"
  # About 1 MB a second, its index in front: ffmpeg reads it as it encodes.
  ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=40 -f lavfi -i sine=frequency=440:duration=40 \
    -c:v libx264 -preset ultrafast -b:v 8M -pix_fmt yuv420p -c:a aac -movflags +faststart -shortest "$m/whole.mp4"
  ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p "$m/short.mp4"
  cp "$m/whole.mp4" "$m/lecture.mp4"
  o=$VM_XDG/out
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/changed-$1.png"; true; }
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
  draft() { node -e "const fs=require(\"fs\"),p=require(\"path\");const r=p.join(process.env.XDG_DATA_HOME,\"com.velunmira.cut/drafts\");const d=JSON.parse(fs.readFileSync(p.join(r,fs.readdirSync(r)[0],\"draft.json\")));console.log($1)" 2>/dev/null; }
  is() { [ "$(draft "$1")" = "$2" ]; }
  # The export'"'"'s ffmpeg (the one writing the video'"'"'s temporary file) and its position in the lecture.
  export_ff() { for p in $(pgrep -P "$pid" -x ffmpeg); do tr "\0" " " <"/proc/$p/cmdline" 2>/dev/null | grep -q "\.part\.mp4" && { echo "$p"; return 0; }; done; return 1; }
  read_at() { local fd; fd=$(find "/proc/$1/fd" -lname "$m/lecture.mp4" -printf "%f\n" 2>/dev/null | head -n1); [ -n "$fd" ] && sed -n "s/^pos:\s*//p" "/proc/$1/fdinfo/$fd"; }
  reading() { ff=$(export_ff) && at=$(read_at "$ff") && [ "${at:-0}" -gt 0 ]; }
  stopped() { [ "$(cut -d" " -f3 "/proc/$1/stat" 2>/dev/null)" = T ]; }
  run_card() { ask_until true "document.getElementById(\"ex-done-title\").textContent !== \"\" && !document.getElementById(\"ex-done\").hidden" 600 >/dev/null; }
  start_home
  xdotool mousemove --window "$w" 700 100 click 1; editor_ready new
  click 293 73; click 52 112; choose "$m/lecture.mp4"
  until_ok 600 is "d.visual.length" 1 || echo "step: the lecture was not placed"
  # change KIND: exports, holds ffmpeg once it has read a part of the lecture, changes the lecture
  # while ffmpeg is held, lets it go, and reads the card and the folder.
  change() {
    click 1564 38 0; dialog_open dlg-export
    xdotool mousemove 1002 255 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 5 "$o/$1"; sleep 0.5
    ask "document.getElementById(\"ex-done-title\").textContent = \"\"" >/dev/null
    click 1067 847 0
    if ! until_ok 1200 reading; then echo "FAIL $1: ffmpeg never read the lecture"; return; fi
    kill -STOP "$ff"; until_ok 100 stopped "$ff"
    at=$(read_at "$ff"); size=$(stat -c %s "$m/lecture.mp4")
    # Held: nothing races. It has read a part, not the whole.
    [ "$at" -lt $((size / 2)) ] && echo "ok   $1: ffmpeg held at byte $at of $size" || echo "FAIL $1: ffmpeg had read $at of $size when held"
    case $1 in
      cut) truncate -s $((size / 3)) "$m/lecture.mp4" ;;
      replaced) cp "$m/short.mp4" "$m/lecture.mp4" ;;
    esac
    kill -CONT "$ff"
    run_card; shot "$1"
    echo "$1 title $(ask "document.getElementById(\"ex-done-title\").textContent")"
    echo "$1 says $(ask "document.getElementById(\"ex-done-msg\").textContent" | head -n1)"
    echo "$1 left [$(ls -A "$o/$1" 2>/dev/null | tr "\n" " ")]"
    xdotool key Escape; no_dialog
    cp "$m/whole.mp4" "$m/lecture.mp4"
  }
  change cut
  change replaced
  close_editor
  quit_home; echo "exit $quit_status"' 2>/dev/null)
. scripts/outcheck.sh
check "ok   cut: ffmpeg held" "the export's ffmpeg held after it read a part of the lecture"
check "cut title 导出失败" "the lecture cut short while read: the run fails"
check "cut says 视频导出失败：「lecture.mp4」在导出时被改动了" "…said as the lecture changed during the export"
check "cut left []" "…and leaves nothing in the folder"
check "ok   replaced: ffmpeg held" "the export's ffmpeg held again"
check "replaced title 导出失败" "the lecture replaced by a file without sound: the run fails"
check "replaced says 视频导出失败：「lecture.mp4」在导出时被改动了" "…said as the lecture changed, not as ffmpeg's exit code"
check "replaced left []" "…and leaves nothing in the folder"
check "exit 0" "the program ends with 0"
grep -E "^(FAIL|step)" <<<"$out" | sed 's/^/  /'
[ -n "${VERBOSE:-}" ] && [ "$fail" = 0 ] && echo "$out"
finish
