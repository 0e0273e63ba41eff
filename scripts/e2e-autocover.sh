#!/usr/bin/env bash
# The automatic cover in the release build: a video and two pictures imported together into a new
# draft (one list of paths, as the chooser or a drop hands them over) make the first picture the
# cover; the draft's cover.png holds that picture's pixels, and the home list's thumbnail shows
# them. (Drawn from the address the materials panel's tile was still decoding, it came out black.)
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 180 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  m=$VM_XDG/m
  mkdir -p "$m"
  ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=25:duration=4 -f lavfi -i sine=duration=4 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$m/clip.mp4"
  convert -size 640x360 xc:"#1060e0" "$m/first.png"
  convert -size 640x360 xc:"#e02020" "$m/second.png"
  drafts=$XDG_DATA_HOME/com.velunmira.cut/drafts
  draft() { node -e "const fs=require(\"fs\"),p=require(\"path\");const r=process.argv[1];const d=JSON.parse(fs.readFileSync(p.join(r,fs.readdirSync(r)[0],\"draft.json\")));console.log($1)" "$drafts" 2>/dev/null; }
  # The mean colour of a picture as r,g,b.
  mean() { convert "$1" -resize 1x1\! -depth 8 txt:- 2>/dev/null | sed -n "s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p" | head -n1; }
  start_home
  xdotool mousemove --window "$w" 700 100 click 1; editor_ready new
  # The three paths in one list, as the chooser gives a pick of several files.
  ask "(window.__vmHost.emit(\"file-drop\", {paths: [\"$m/clip.mp4\", \"$m/first.png\", \"$m/second.png\"]}), true)" >/dev/null
  until_ok 300 eval "[ \"\$(draft d.cover?.path)\" = \"$m/first.png\" ]" || echo "step: no cover named in draft.json: $(draft "JSON.stringify(d.cover)")"
  # cover.png is written whole before the record names it.
  cover=$(ls -d "$drafts"/*)/cover.png
  echo "cover.png $(mean "$cover")"
  close_editor
  # The home list draws its thumbnail from cover.png: its middle pixel.
  px="(async () => { const i = document.querySelector(\"#draft-rows tr.draft img\"); if (!i || !i.complete || !i.naturalWidth) return \"none\"; const c = document.createElement(\"canvas\"); c.width = i.naturalWidth; c.height = i.naturalHeight; const x = c.getContext(\"2d\"); x.drawImage(i, 0, 0); return Array.from(x.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)).join(\",\"); })()"
  for _ in $(seq 50); do t=$(ask "$px"); [ "$t" != none ] && break; sleep 0.2; done
  echo "thumbnail $t"
  quit_home
' 2>&1)
echo "$out"
ok=1
grep -q "^cover.png 16,96,224$" <<<"$out" || ok=0
grep -q "^thumbnail 16,96,224$" <<<"$out" || ok=0
[ $ok = 1 ] && echo "PASS autocover" || { echo "FAIL autocover"; exit 1; }
