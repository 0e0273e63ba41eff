#!/usr/bin/env bash
# Pictures, videos and sound as they look, in the release build under the real keyboard and mouse
# (xdotool): one 导入素材 pick of a phone photo stored 400×200 and noted as turned a quarter
# (EXIF orientation 6), a voice recording saved as .mp4 and a 1440×1080 video of 4:3 pixels.
# The photo's box on the stage stands 1:2 and shows the photo upright, the .mp4 is sound, the
# video's box is 16:9; the exported video shows the photo upright in a 1:2 box.
# Screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 240 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  m=$VM_XDG/pick
  mkdir -p "$m"
  # The photo: white mark at its stored top-left, left half red, right half blue. Upright (turned a
  # quarter clockwise) the red half is on top and the mark at the top right.
  ffmpeg -v error -y -f lavfi -i "color=red:s=400x200,drawbox=x=200:y=0:w=200:h=200:color=blue:t=fill,drawbox=x=0:y=0:w=50:h=50:color=white:t=fill" \
    -frames:v 1 -update 1 "$VM_XDG/plain.jpg"
  node -e "
    const fs = require(\"fs\");
    const src = fs.readFileSync(process.argv[1]);
    const tiff = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
    const body = Buffer.concat([Buffer.from(\"Exif\\0\\0\", \"latin1\"), tiff]);
    const head = Buffer.from([0xff, 0xe1, 0, body.length + 2]);
    fs.writeFileSync(process.argv[2], Buffer.concat([src.subarray(0, 2), head, body, src.subarray(2)]));
  " "$VM_XDG/plain.jpg" "$m/phone.jpg"
  ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -c:a aac "$m/voice.mp4"
  ffmpeg -v error -y -f lavfi -i testsrc=size=1440x1080:rate=25:duration=2 -vf setsar=4/3 -c:v libx264 \
    -preset ultrafast -pix_fmt yuv420p "$m/wide.mp4"
  o=$VM_XDG/out
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/upright-$1.png"; true; }
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.5}"; }
  draft() { node -e "const fs=require(\"fs\"),p=require(\"path\");const r=p.join(process.env.XDG_DATA_HOME,\"com.velunmira.cut/drafts\");const d=JSON.parse(fs.readFileSync(p.join(r,fs.readdirSync(r)[0],\"draft.json\")));console.log($1)" 2>/dev/null; }
  is() { [ "$(draft "$1")" = "$2" ]; }
  # Every file of a folder picked at once: the folder typed into the chooser, then all of its
  # files selected in its list.
  choose_all() {
    local c
    until_ok 200 chooser; c=$(xdotool getactivewindow); sleep 0.8
    xdotool key ctrl+l; sleep 0.5; xdotool type --delay 5 "$1/"; sleep 1; xdotool key Return; sleep 1
    shot chooser-folder
    # The first row of its list, where the chooser draws it, then every row.
    xdotool mousemove --window "$c" 250 84 click 1; sleep 0.3; xdotool key ctrl+a; sleep 0.5
    shot chooser-all
    xdotool key Return
    until_ok 200 notactive "$c"
  }
  # The picture where a frame (ffmpeg input options in $@) is not black: its width over its
  # height and its corners (white, red or blue; top-left, top-right, bottom-left, bottom-right).
  measure() {
    ffmpeg -v error -y "$@" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$VM_XDG/frame.rgb"
    node -e "
      const [w, h] = process.argv[2].split(\"x\").map(Number);
      const f = require(\"fs\").readFileSync(process.argv[1]);
      const px = (x, y) => f.subarray((y * w + x) * 3, (y * w + x) * 3 + 3);
      let x0 = w, x1 = -1, y0 = h, y1 = -1;
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if (Math.max(...px(x, y)) > 60) { x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y); }
      const bw = x1 - x0 + 1, bh = y1 - y0 + 1;
      const at = (fx, fy) => { const [R, G, B] = px(Math.round(x0 + bw * fx), Math.round(y0 + bh * fy)); return R > 180 && G > 180 && B > 180 ? \"W\" : R > 150 && G < 100 && B < 100 ? \"R\" : B > 150 && R < 100 && G < 100 ? \"B\" : \"?\"; };
      console.log((bw / bh).toFixed(2) + \" \" + at(0.06, 0.06) + at(0.94, 0.06) + at(0.06, 0.94) + at(0.94, 0.94));
    " "$VM_XDG/frame.rgb" "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "${@: -1}")"
  }
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 700 100 click 1; editor_ready new
  click 293 73; click 52 112; choose_all "$m"
  until_ok 300 is "d.materials.length" 3
  shot imported
  echo "kinds $(draft "d.materials.map(m => m.name + \":\" + m.kind).sort().join(\" \")")"
  echo "tracks $(draft "[...d.visual.map(c => \"visual:\" + d.materials.find(m => m.id === c.materialId).name), ...d.audio.map(c => \"audio:\" + d.materials.find(m => m.id === c.materialId).name)].sort().join(\" \")")"
  # The stage at the middle of each visual clip: the shown element, its box and what it shows.
  stagejs() {
    echo "(async () => {
      const d = window.vm.store.draft, p = window.vm.player;
      const c = d.visual.find((c) => d.materials.find((m) => m.id === c.materialId).name === \"$1\");
      p.seek(c.start + c.duration / 2);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const shown = [...document.querySelectorAll(\"#stage .stage-media\")].filter((e) => !e.hidden && getComputedStyle(e).display !== \"none\" && getComputedStyle(e).visibility !== \"hidden\");
      if (shown.length !== 1) return \"shown \" + shown.length;
      const e = shown[0], r = e.getBoundingClientRect();
      let look = \"\";
      if (e.tagName === \"IMG\") {
        await e.decode();
        const k = document.createElement(\"canvas\");
        k.width = Math.round(r.width); k.height = Math.round(r.height);
        const x = k.getContext(\"2d\");
        x.drawImage(e, 0, 0, k.width, k.height);
        const at = (fx, fy) => { const [R, G, B] = x.getImageData(Math.round(k.width * fx), Math.round(k.height * fy), 1, 1).data; return R > 180 && G > 180 && B > 180 ? \"W\" : R > 150 && G < 100 && B < 100 ? \"R\" : B > 150 && R < 100 && G < 100 ? \"B\" : \"?\"; };
        look = \" \" + at(0.06, 0.06) + at(0.94, 0.06) + at(0.06, 0.94) + at(0.94, 0.94);
      }
      return e.tagName.toLowerCase() + \" \" + (r.width / r.height).toFixed(2) + look;
    })()"
  }
  echo "stage photo $(ask "$(stagejs phone.jpg)")"
  echo "stage video $(ask "$(stagejs wide.mp4)")"
  shot stage
  # The same photo as the cover picture: cover.png shows it upright in a 1:2 box too.
  click 154 869; dialog_open dlg-cover; click 719 622; choose "$m/phone.jpg"
  until_ok 100 is "d.cover && require(\"path\").basename(d.cover.path)" phone.jpg
  coverpng() { ls "$XDG_DATA_HOME"/com.velunmira.cut/drafts/*/cover.png 2>/dev/null; }
  until_ok 100 coverpng >/dev/null
  shot cover; click 1016 710; no_dialog
  # cover.png is written in place: read until two readings agree.
  steady() { local a="" b=""; for _ in $(seq 50); do a=$(measure "$@" 2>/dev/null); [ -n "$a" ] && [ "$a" = "$b" ] && break; b=$a; sleep 0.2; done; echo "$a"; }
  echo "cover photo $(steady -i "$(coverpng)")"
  # The export, every other output left as it is.
  click 1564 38 0; dialog_open dlg-export
  xdotool mousemove 1002 255 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 20 "$o"; sleep 0.3
  click 1067 847
  until_ok 1500 bash -c "ls \"$o\"/*/*.mp4" >/dev/null 2>&1
  ask_until 导出成功 "document.getElementById(\"ex-done-title\").textContent" >/dev/null
  shot done
  v=$(ls "$o"/*/*.mp4 | head -n1)
  # The frame in the middle of the photo clip, after the cover.
  t=$(draft "(() => { const c = d.visual.find((c) => d.materials.find((m) => m.id === c.materialId).name === \"phone.jpg\"); return c.start + c.duration / 2 + (d.cover && d.coverIntro ? 0.1 : 0); })()")
  [ -n "${SHOTS:-}" ] && ffmpeg -v error -y -ss "$t" -i "$v" -frames:v 1 "$SHOTS/upright-frame.png"
  echo "exported photo $(measure -ss "$t" -i "$v")"
  xdotool key Escape; no_dialog
  # Alt+F4 leaves the editor for the home page, and quits there.
  xdotool key --clearmodifiers alt+F4; home_ready
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
. scripts/outcheck.sh
check "kinds phone.jpg:image voice.mp4:audio wide.mp4:video" "one pick of three files: the photo is a picture, the .mp4 without a picture is sound"
check "tracks audio:voice.mp4 visual:phone.jpg visual:wide.mp4" "the sound goes on the sound track, the photo and the video on the picture track"
check "stage photo img 0.50 RWBB" "the photo's box on the stage stands 1:2 and shows it upright"
check "stage video video 1.78" "the video of 4:3 pixels has a 16:9 box on the stage"
check "cover photo 0.50 RWBB" "the photo as cover picture: cover.png shows it upright in a 1:2 box"
check "exported photo 0.50 RWBB" "the exported frame shows the photo upright in a 1:2 box"
check "exit 0" "the program ends with 0"
[ -n "${VERBOSE:-}" ] && [ "$fail" = 0 ] && echo "$out"
finish
