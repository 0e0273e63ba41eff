#!/usr/bin/env bash
# The way from the home page to exported files, as a user walks it in the release build
# (xdotool): 开始创作, a video and an SRT file typed into the native chooser, a bigger subtitle
# typed into the inspector's 字号 box, the frame at the playhead as cover, then an export with
# every output on; the band is in the exported picture inside a cue and not in a gap.
# Screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 150 -- bash -c '
  m=$VM_XDG/m
  mkdir -p "$m"
  ffmpeg -v error -f lavfi -i smptebars=size=320x180:rate=25:duration=6 -f lavfi -i sine=duration=6 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$m/walk.mp4"
  printf "1\n00:00:01,000 --> 00:00:03,000\n走一\n\n2\n00:00:04,000 --> 00:00:05,000\n走二\n" >"$m/walk.srt"
  o=$VM_XDG/out
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/walk-$1.png"; true; }
  until_ok() { local n=$1; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }
  SIZEBOX="1515 261"
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
  choose() { sleep 1.2; xdotool key ctrl+l; sleep 0.3; xdotool type --delay 5 "$1"; sleep 1; xdotool key Return; sleep 2; }
  draft() { node -e "const fs=require(\"fs\"),p=require(\"path\");const r=p.join(process.env.XDG_DATA_HOME,\"com.velunmira.cut/drafts\");const d=JSON.parse(fs.readFileSync(p.join(r,fs.readdirSync(r)[0],\"draft.json\")));console.log($1)" 2>/dev/null; }
  ./build/velunmira-cut & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  sleep 3
  xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 700 100 click 1; sleep 3
  click 293 73; click 52 112; choose "$m/walk.mp4"
  click 103 73; click 52 112; choose "$m/walk.srt"
  echo "draft $(draft "d.visual.length+\" clip \"+d.cues.map(c=>c.text).join(\",\")")"
  # The style: the first cue picked in the list, then 字号 typed into its box (the default is 7).
  click 76 212 1; shot imported
  click $SIZEBOX 0.3; xdotool key ctrl+a; xdotool type --delay 30 "12"; xdotool key Return; sleep 0.5
  until_ok 30 test "$(draft "d.subtitleStyle.fontSizeRel>52/720")" = true
  echo "style $(draft "Math.round(d.subtitleStyle.fontSizeRel*1080*7/78)")"
  shot styled
  click 154 869 1.5; click 614 622 2; click 1016 710 1
  click 1564 38 3
  click 857 687 1
  until_ok 30 test "$(draft d.export.audio)" = true || click 857 687 1
  shot dialog
  xdotool mousemove 1002 255 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 20 "$o"; sleep 0.3
  click 1067 847
  until_ok 900 test -f "$o/12月12日/12月12日.srt" || until_ok 600 bash -c "ls \"$o\"/*/*.srt"
  sleep 1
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
  xdotool key Escape; sleep 0.5
  xdotool key --clearmodifiers alt+F4; sleep 2
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
fail=0
check() {
  if grep -qF -- "$1" <<<"$out"; then echo "  ok   $2"; else echo "  FAIL $2"; fail=1; fi
}
check "draft 1 clip 走一,走二" "开始创作, then a video and an SRT file through the chooser"
check "style 12" "字号 typed into the inspector is stored"
check "files -封面.jpg .mp3 .mp4 .srt " "the export writes the video, cover picture, audio and subtitle files"
check "band only-in-cue" "the band is in the exported picture inside a cue and not in a gap"
check "exit 0" "the program ends with 0"
[ "$fail" = 0 ] && [ -z "${VERBOSE:-}" ] || echo "$out"
exit $fail
