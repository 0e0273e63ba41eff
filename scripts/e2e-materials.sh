#!/usr/bin/env bash
# The materials panel, SRT import and export, relinking, find, the cover dialog and the splitters
# in the release build under the real keyboard and mouse (xdotool), and a draft of 60 materials
# whose panel scrolls. Files are typed into the native choosers (Ctrl+L). Results are read back
# from draft.json, cover.png, the screen and the page (scripts/pageask.sh); screenshots go to
# $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 480 -- bash -c '
  data=$XDG_DATA_HOME
  . scripts/pageask.sh
  . scripts/walk.sh
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  node ui/e2e/proc/editorseed.mjs "$data" many >/dev/null
  media=$data/media
  dir=$data/com.velunmira.cut/drafts/seeded
  json=$dir/draft.json
  # A picture renamed on disk before the draft is opened.
  mv "$media/still.png" "$media/still-moved.png"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 "$media/four-three.png"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 "$media/second.png"
  printf "1\n00:00:02,000 --> 00:00:04,000\n新的一\n\n2\n00:00:05,000 --> 00:00:08,500\n新的二\n" >"$media/new.srt"
  printf "1\n00:00:02,000 --> 00:00:04,000\n中文字幕\n" | iconv -f UTF-8 -t GBK >"$media/gbk.srt"
  ffmpeg -v error -y -ss 5 -i "$media/clip.mp4" -frames:v 1 -s 1280x720 "$VM_XDG/at5.png"
  ffmpeg -v error -y -ss 4 -i "$media/clip.mp4" -frames:v 1 -s 1280x720 "$VM_XDG/at4.png"
  # Covers of noise, mostly red or mostly blue: big pictures that take a while to decode, as a
  # photo does, so the timeline draws between a cover being set and its picture arriving.
  noise() { ffmpeg -v error -y -f lavfi -i "nullsrc=s=1920x1080,geq=r=$1:g=random(1)*30:b=$2" -frames:v 1 "$media/$3.png"; }
  noise "200+random(1)*55" "random(1)*30" red; noise "random(1)*30" "200+random(1)*55" blue

  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/$1.png"; true; }
  crop() { [ -n "${SHOTS:-}" ] && import -window root -crop "$2" "$SHOTS/$1.png"; true; }
  js() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log($1)" "$json" 2>/dev/null; }
  cues() { js "d.cues.map(c=>c.start+\"-\"+c.end+c.text).join(\" \")"; }
  # Waits up to a minute for a command to print the wanted text; prints what it saw last.
  await() { local want=$1; shift; local got="" end=$((SECONDS + 60)); while [ $SECONDS -lt $end ]; do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  pixel() { import -window root -crop "1x1+$1+$2" txt:- | tail -n1 | grep -o "#[0-9A-F]\{6\}"; }
  click() { xdotool mousemove "$1" "$2" click 1; }
  # Pauses that only let a screenshot show the state: none without $SHOTS.
  shotpause() { [ -n "${SHOTS:-}" ] && sleep "$1"; true; }
  tab() { ask_until false "document.getElementById(\"tab-$1\").hidden" >/dev/null; }
  # A question of the host, by its window title, shown; its buttons are clicked where they are
  # drawn once openbox has placed it (nothing outside the window shows that: a short pause).
  question() { xdotool search --sync --onlyvisible --name "^$1\$" >/dev/null; sleep 0.5; }
  # The page, read as text: the tiles with their badges, the status line, the time display.
  tilesjs="[...document.querySelectorAll(\"#materials .mat\")].map((t) => t.querySelector(\".name\").textContent + \":\" + (t.querySelector(\"em\")?.textContent || \"-\")).join(\" \")"
  statusjs="(document.getElementById(\"ed-status\").classList.contains(\"show\") ? \"\" : \"hidden \") + document.getElementById(\"ed-status\").textContent"
  badgejs="document.querySelector(\"#materials .mat[data-id=p] em\")?.textContent || \"-\""
  # The total of the time display against the draft'"'"'s own length, as whole seconds.
  totaljs="(() => { const d = Math.floor(window.vm.player.duration + 1e-6), p = (n) => String(n).padStart(2, \"0\"); const want = p(Math.floor(d / 3600)) + \":\" + p(Math.floor(d / 60) % 60) + \":\" + p(d % 60); const shown = document.getElementById(\"time\").textContent.split(\" / \")[1]; return shown === want ? \"shows \" + want : \"shows \" + shown + \" of \" + want; })()"
  # The cover box of the timeline'"'"'s picture row: a pixel inside it, below the pencil and beside the label.
  boxjs="(() => { const t = window.vm.timeline, row = t.rows.find((r) => r.kind === \"visual\"), k = devicePixelRatio || 1; const y = row.y + (row.h - 38) / 2 + 34; const d = document.getElementById(\"timeline\").getContext(\"2d\").getImageData(Math.floor(132 * k), Math.floor(y * k), 1, 1).data; return d[0] > 100 && d[1] < 40 && d[2] < 40 ? \"red\" : d[2] > 100 && d[0] < 40 && d[1] < 40 ? \"blue\" : \"other \" + [d[0], d[1], d[2]]; })()"
  open_draft() {
    w=$(main_window)
    home_ready
    xdotool windowactivate --sync "$w"
    xdotool mousemove --window "$w" 400 286 click 1
    editor_ready
  }
  # Alt+F4 leaves the editor for the home page, and quits there.
  quit() { close_editor; quit_home; }

  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  open_draft
  # 1. Tiles
  click 293 73; tab materials
  xdotool mousemove 220 175
  ask_until true "document.querySelector(\"#materials .mat:hover\") !== null" >/dev/null
  shot tiles
  echo "tiles $(ask_until "clip.mp4:已添加 still.png:丢失 sound.m4a:已添加" "$tilesjs")"
  # Relinking the renamed picture, then undo and redo of the relink.
  click 290 175
  choose "$media/still-moved.png"
  echo "relinked $(await still-moved.png js "require(\"path\").basename(d.materials[1].path)")"
  xdotool mousemove 700 300; shotpause 0.5
  crop relinked 400x280+0+90
  xdotool key ctrl+z
  echo "relink undone $(await still.png js "require(\"path\").basename(d.materials[1].path)")"
  shotpause 1; crop relink-undone 400x280+0+90
  xdotool key ctrl+shift+z
  echo "relink redone $(await still-moved.png js "require(\"path\").basename(d.materials[1].path)")"

  # 2. Three pixels of movement are no drag; a real drag puts the picture on the visual lane.
  sleep 1
  before=$(md5sum <"$json")
  xdotool mousemove 220 175 mousedown 1; sleep 0.2; xdotool mousemove 223 175; sleep 0.2; xdotool mouseup 1
  sleep 1.5
  echo "three px $([ "$(md5sum <"$json")" = "$before" ] && echo unchanged || echo changed)"
  xdotool mousemove 220 175 mousedown 1; sleep 0.2; xdotool mousemove 400 500; sleep 0.2
  xdotool mousemove 806 869; sleep 0.3; shot dragging; xdotool mouseup 1
  echo "dropped $(await v,p js "d.visual.map(c=>c.materialId).join()")"

  # 6. Cover: the frame at 5 s, no cover, a 4:3 picture.
  click 700 300
  xdotool key Right Right; for _ in $(seq 10); do xdotool key shift+Right; done
  ask_until 5 "Math.round(window.vm.player.time * 10) / 10" >/dev/null
  click 154 869; dialog_open dlg-cover
  click 614 622
  echo "frame cover $(await "{\"source\":\"frame\",\"time\":5}" js "JSON.stringify(d.cover)")"
  sleep 1
  shot cover-frame
  echo "cover size $(identify -format "%wx%h" "$dir/cover.png" 2>&1)"
  at5=$(compare -metric RMSE "$dir/cover.png" "$VM_XDG/at5.png" null: 2>&1 | sed "s/.*(\(.*\))/\1/")
  at4=$(compare -metric RMSE "$dir/cover.png" "$VM_XDG/at4.png" null: 2>&1 | sed "s/.*(\(.*\))/\1/")
  echo "cover rmse at5=$at5 at4=$at4"
  node -e "process.exit(+process.argv[1] < 0.06 && +process.argv[1] < +process.argv[2] ? 0 : 1)" "$at5" "$at4" && echo "cover is the frame at 5 s"
  click 594 710
  echo "cover removed $(await none js "d.cover ? JSON.stringify(d.cover) : \"none\"")"
  click 719 622
  choose "$media/four-three.png"
  echo "picture cover $(await four-three.png js "d.cover ? require(\"path\").basename(d.cover.path) : \"none\"")"
  sleep 1
  shot cover-picture
  echo "letterbox $(identify -format "%wx%h" "$dir/cover.png") $(convert "$dir/cover.png" -format "%[hex:p{40,360}] %[hex:p{640,360}]" info:)"
  # Between the bars, the picture itself, scaled to the height of the frame.
  convert "$dir/cover.png" -crop 960x720+160+0 +repage "$VM_XDG/cover-mid.png"
  convert "$media/four-three.png" -resize "960x720!" "$VM_XDG/four-three-960.png"
  mid=$(compare -metric RMSE "$VM_XDG/cover-mid.png" "$VM_XDG/four-three-960.png" null: 2>&1 | sed "s/.*(\(.*\))/\1/")
  echo "cover middle rmse $mid"
  node -e "process.exit(+process.argv[1] < 0.06 ? 0 : 1)" "$mid" && echo "the picture fills the middle"
  # The timeline'"'"'s cover box shows each new cover, not the one before it.
  click 719 622; choose "$media/red.png"
  echo "cover box $(ask_until red "$boxjs")"
  click 719 622; choose "$media/blue.png"
  echo "cover box then $(ask_until blue "$boxjs")"
  click 1016 710; no_dialog

  # 2. The import button with a typed path.
  click 293 73; tab materials
  before=$(ask "document.getElementById(\"time\").textContent")
  click 52 112
  choose "$media/second.png"
  echo "imported $(await 4 js "d.materials.length")"
  shotpause 0.3; crop imported 600x40+1000+20
  echo "import status $(ask_until "导入了 1 个素材" "$statusjs")"
  # The picture was placed on the timeline: the total time follows without a seek.
  echo "total time $(ask "$totaljs") $([ "$(ask "document.getElementById(\"time\").textContent")" != "$before" ] && echo changed)"

  # 3. SRT import over three cues, its undo, and a GBK file.
  click 103 73; tab cues
  click 52 112
  choose "$media/new.srt"
  question "导入 SRT"; shot srt-ask
  click 908 554
  echo "srt imported $(await "2-4新的一 5-8.5新的二" cues)"
  xdotool mousemove 700 300 click 1
  xdotool key ctrl+z
  echo "srt undone $(await "1-3甲乙 4-6乙丙 7-9丙" cues)"
  click 52 112
  choose "$media/gbk.srt"
  # Read before anything is asked: no question. Its message is too long for the toast and waits
  # in a dialog: 知道了.
  dialog_open dlg-msg
  echo "gbk asked $(xdotool search --onlyvisible --name "^导入 SRT\$" >/dev/null && echo yes || echo no)"
  crop gbk 800x40+800+20
  echo "gbk $(cues)"
  xdotool key Return; no_dialog

  # 4. SRT export, read back by the program'"'"'s own reader.
  click 129 112; until_ok 600 chooser
  shot srt-save
  choose --save "$VM_XDG/out.srt"
  until_ok 600 test -s "$VM_XDG/out.srt"
  a=$(node_modules/.bin/tsx ui/e2e/proc/srtcues.ts "$VM_XDG/out.srt" 2>&1)
  b=$(node_modules/.bin/tsx ui/e2e/proc/srtcues.ts "$json" 2>&1)
  [ -n "$a" ] && [ "$a" = "$b" ] && echo "srt read back same"

  # 5. Find: Enter after Enter, wrapping. The chooser may still be closing: the field is
  # clicked until it has the focus.
  xdotool windowactivate --sync "$w"; sleep 0.3
  for _ in 1 2 3 4 5; do click 196 175; sleep 0.4; [ "$(ask "document.activeElement?.id ?? \"\"")" = cue-find ] && break; done
  # xdotool types a character outside the keyboard map through a borrowed key, which a busy
  # X server may drop: typed again until the field holds it.
  for _ in 1 2 3; do
    xdotool type "乙"; sleep 0.3
    [ "$(ask "document.getElementById(\"cue-find\").value")" = 乙 ] && break
    click 196 175; sleep 0.3; xdotool key ctrl+a BackSpace
  done
  echo "find field $(ask "document.activeElement?.id + \" \" + document.getElementById(\"cue-find\").value")"
  findjs="$statusjs + \" [\" + [...document.querySelectorAll(\"#cue-list li.sel\")].map((li) => li.dataset.id).join() + \"]\""
  for k in "1 第 1 条（00:01.0） [q1]" "2 第 2 条（00:04.0） [q2]" "3 第 1 条（00:01.0） [q1]"; do
    xdotool key Return
    echo "find ${k%% *} $(ask_until "${k#* }" "$findjs")"
    crop "find-${k%% *}" 1600x300+0+20
  done

  # 8. A file that goes and comes back while the program runs is looked at again when the
  # window is back in front, and when an export starts.
  click 293 73; tab materials
  # The page is told of a window leaving the front by the host; nothing shows it had the time to.
  refocus() { xdotool windowminimize --sync "$w"; sleep 0.5; xdotool windowactivate --sync "$w"; }
  mv "$media/still-moved.png" "$VM_XDG/away.png"; refocus
  echo "went $(ask_until 丢失 "$badgejs")"
  mv "$VM_XDG/away.png" "$media/still-moved.png"; refocus
  echo "came back $(ask_until 已添加 "$badgejs")"
  mv "$media/still-moved.png" "$VM_XDG/away.png"; refocus
  ask_until 丢失 "$badgejs" >/dev/null
  # Back while the window stays in front: the tile still says 丢失 until 导出 looks again.
  mv "$VM_XDG/away.png" "$media/still-moved.png"; sleep 1
  echo "before export $(ask "$badgejs")"
  click 1564 38; dialog_open dlg-export
  xdotool mousemove 1002 255 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 5 "$VM_XDG/exp"; sleep 0.5
  click 1067 847
  for _ in $(seq 900); do ls "$VM_XDG"/exp/*/*.mp4 >/dev/null 2>&1 && break; sleep 0.1; done
  # The run writes its other outputs after the video: Escape closes the dialog once it is done.
  ask_until 导出成功 "document.getElementById(\"ex-done-title\").textContent" >/dev/null
  shot returned-export
  echo "export ran $(ls "$VM_XDG"/exp/*/ 2>/dev/null | grep -c "\.mp4$") mp4, badge $(ask "$badgejs")"
  xdotool key Escape; no_dialog

  # The cover box while the timeline draws every frame (playing): undoing a new cover shows the
  # one before it, not the one it replaced.
  click 154 869; dialog_open dlg-cover; shot cover-again; click 719 622; choose "$media/red.png"; shot cover-red; click 1016 710; no_dialog
  echo "cover box red again $(ask_until red "$boxjs")"
  playingjs="window.vm.player.playing ? \"playing\" : \"paused\""
  click 700 300; sleep 0.3
  xdotool key space; ask_until playing "$playingjs" >/dev/null; xdotool key ctrl+z
  echo "cover box while playing $(ask_until blue "$boxjs") $(ask "$playingjs")"
  xdotool key space; ask_until paused "$playingjs" >/dev/null

  # 7. Splitter: dragged 100 px wider, kept over a restart, reset by a double click.
  xdotool mousemove 391 400 mousedown 1; sleep 0.2; xdotool mousemove 440 400; sleep 0.1; xdotool mousemove 491 400; sleep 0.2; xdotool mouseup 1
  xdotool mousemove 700 300
  echo "dragged $(await "#141414" pixel 494 80)"
  shot splitter
  quit
  pageask_reset
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  open_draft
  xdotool mousemove 700 300
  echo "restarted $(await "#141414" pixel 494 80)"
  xdotool mousemove 491 400; sleep 0.2; xdotool click --repeat 2 --delay 80 1
  xdotool mousemove 700 300
  echo "reset $(await "#262626" pixel 494 80)"

  # 9. Sixty materials: the panel scrolls with the wheel, each tile shows whole (84 px picture and
  # its name) when in view, and a missing video'"'"'s 关联, at the end, opens the chooser.
  xdotool key --clearmodifiers alt+F4; home_ready
  click_at "[...document.querySelectorAll(\"#draft-rows tr.draft\")].find((r) => r.textContent.includes(\"素材很多\"))"
  editor_ready
  click_at "document.querySelector(\"[data-tab=materials]\")"; tab materials
  gonejs="document.querySelector(\"#materials .mat[data-id=gone-v]\")"
  ask_until 丢失 "$gonejs.querySelector(\"em\")?.textContent" >/dev/null
  # Tiles wholly in the panel'"'"'s view are noted by the page when they show whole; the count of
  # those and the panel'"'"'s scroll offset come back.
  wholejs="(() => { const panel = document.getElementById(\"materials\"), view = panel.getBoundingClientRect(), names = new Map(window.vm.store.draft.materials.map((m) => [m.id, m.name])), seen = (window.__whole ??= new Set()); for (const t of panel.querySelectorAll(\".mat\")) { const r = t.getBoundingClientRect(); if (r.top < view.top || r.bottom > view.bottom) continue; const pic = t.querySelector(\".thumb\").getBoundingClientRect(), name = t.querySelector(\".name\"), nr = name.getBoundingClientRect(); if (Math.round(pic.height) === 84 && nr.height >= 12 && nr.bottom <= r.bottom + 0.5 && name.textContent === names.get(t.dataset.id)) seen.add(t.dataset.id); } return seen.size + \" \" + Math.round(panel.scrollTop); })()"
  inviewjs="(() => { const v = document.getElementById(\"materials\").getBoundingClientRect(), r = $gonejs.getBoundingClientRect(); return r.height > 0 && r.top >= v.top && r.bottom <= v.bottom; })()"
  moved() { [ "$(ask "Math.round(document.getElementById(\"materials\").scrollTop)")" != "$top" ]; }
  point_at "document.getElementById(\"materials\")"
  top=none
  for _ in $(seq 60); do
    read -r _ now <<<"$(ask "$wholejs")"
    [ "$(ask "$inviewjs")" = true ] || [ "$now" = "$top" ] && break
    top=$now
    xdotool click --repeat 4 --delay 30 5
    until_ok 50 moved
  done
  echo "sixty $(ask "window.__whole.size") whole, scrolled $([ "${now:-0}" -gt 0 ] && echo yes), in view $(ask "$inviewjs")"
  shot sixty
  point_at "$gonejs"
  ask_until block "getComputedStyle($gonejs.querySelector(\"[data-act=relink]\")).display" >/dev/null
  click_at "$gonejs.querySelector(\"[data-act=relink]\")"
  until_ok 100 chooser && echo "sixty relink chooser"
  shot sixty-chooser
  xdotool key Escape; until_ok 100 mainactive
  # The clips of the missing video and sound, read as the texts the timeline paints once more.
  ask "(() => { const p = CanvasRenderingContext2D.prototype; if (!p.__fill) { p.__fill = p.fillText; p.fillText = function (t, ...a) { window.__drawn?.push(String(t)); return p.__fill.call(this, t, ...a); }; } window.__drawn = []; window.vm.timeline.reloadWaves(); return 1; })()" >/dev/null
  echo "sixty clips $(ask_until "clip.mp4,sound.m4a,（素材丢失）,（素材丢失）" "window.__drawn.filter((t) => /丢失|\\.mp4|\\.m4a/.test(t)).sort().join()")"
  crop sixty-timeline 1600x260+0+720
  quit
  echo "exit $quit_status"' 2>/dev/null)
# Files dropped on the timeline at a device pixel ratio of 2: the drop point is in the page's
# own pixels. The drag source is a small GTK window built here; its pointer enters the program's
# window right at the drop point (the position a drop reports is the last one the source sent).
src=$(mktemp -d /tmp/vm-dragsource.XXXXXX)
trap 'rm -rf "$src"' EXIT
gcc -o "$src/dragsource" ui/e2e/proc/dragsource.c $(pkg-config --cflags --libs gtk+-3.0) 2>&1 | head -5
out+=$'\n'$(DRAGSOURCE=$src/dragsource scripts/xrun.sh -t 90 -- bash -c '
  data=$XDG_DATA_HOME
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  json=$data/com.velunmira.cut/drafts/seeded/draft.json
  js() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log($1)" "$json" 2>/dev/null; }
  await() { local want=$1; shift; local got="" end=$((SECONDS + 60)); while [ $SECONDS -lt $end ]; do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  ffmpeg -v error -y -f lavfi -i sine=frequency=550:duration=3 -c:a aac "$data/media/drop.m4a"
  . scripts/pageask.sh
  . scripts/walk.sh
  GDK_SCALE=2 VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"
  # The window is 2048 × 1280 device pixels at (0, 19): the first row of the home list.
  xdotool mousemove 800 630 click 1
  # The editor open at that size (1024 page pixels wide).
  ask_until true "!document.getElementById(\"editor\").hidden && innerWidth >= 1000 && window.vm?.player?.duration > 0" >/dev/null
  [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/dpr2.png"
  "$DRAGSOURCE" "$data/media/drop.m4a" & ds=$!
  xdotool search --sync --name "^dragsource$" >/dev/null; sleep 1
  # 00:00 is at x 182, 27 px a second (page pixels): 15 s is at page x 587, device x 1174.
  xdotool mousemove 40 30 mousedown 1; sleep 0.3; xdotool mousemove 60 35; sleep 0.3; xdotool mousemove 80 40; sleep 0.3
  xdotool mousemove 1174 932; sleep 0.6; xdotool mousemove 1175 932; sleep 0.6; xdotool mouseup 1
  echo "dpr2 drop $(await 15 js "Math.round(d.audio.find(c=>c.materialId!==\"s\")?.start ?? -1)")"
  kill $ds
  close_editor; quit_home' 2>/dev/null)
# Relinking a missing sound to a shorter file, and 20 pictures dropped at once: one undo step,
# an undo and a close while they are placed, and the next draft opened after that close.
out+=$'\n'$(DRAGSOURCE=$src/dragsource scripts/xrun.sh -t 240 -- bash -c '
  data=$XDG_DATA_HOME
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  node ui/e2e/proc/editorseed.mjs "$data" locked >/dev/null
  drafts=$data/com.velunmira.cut/drafts
  json=$drafts/seeded/draft.json
  media=$data/media
  js() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log($1)" "$json" "${@:2}" 2>/dev/null; }
  # Waits up to $1 tenths of a second for a command to print the wanted text; prints what it saw last.
  await() { local n=$1 want=$2; shift 2; local got=""; for _ in $(seq "$n"); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  counts="d.materials.length + \" \" + d.visual.length + \" \" + (d.cover ? \"cover\" : \"none\")"
  mv "$media/sound.m4a" "$VM_XDG/sound-away.m4a"
  ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -c:a aac "$media/short.m4a"
  short=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$media/short.m4a")
  mkdir "$media/pics"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=1 -frames:v 20 "$media/pics/p%02d.png"
  . scripts/pageask.sh
  . scripts/walk.sh
  start_home
  click_at "document.querySelector(\"#draft-rows tr.draft[data-dir\$=seeded]\")"
  editor_ready
  statusjs="document.getElementById(\"ed-status\").textContent"

  # 1. The sound is missing: 关联 to a 3 s file, and yes to the question about its length.
  click_at "document.querySelector(\"#editor .tabs [data-tab=materials]\")"
  ask_until false "document.getElementById(\"tab-materials\").hidden" >/dev/null
  soundjs="document.querySelector(\"#materials .mat[data-id=s]\")"
  ask_until 丢失 "$soundjs.querySelector(\"em\")?.textContent" >/dev/null
  point_at "$soundjs"
  ask_until true "$soundjs.matches(\":hover\")" >/dev/null
  click_at "$soundjs.querySelector(\"[data-act=relink]\")"
  choose "$media/short.m4a"
  q=$(xdotool search --sync --onlyvisible --name "^关联素材\$" | head -n1); sleep 0.5
  xdotool windowactivate --sync "$q" key Tab Return
  fits="(() => { const m = d.materials.find((x) => x.id === \"s\"); const past = d.audio.filter((c) => c.materialId === \"s\" && c.in + c.duration > m.duration + 1e-6).length; return require(\"path\").basename(m.path) + (m.duration === +process.argv[2] ? \" new duration\" : \" duration \" + m.duration) + (past ? \" clip past the end\" : \" clips fit\"); })()"
  echo "relinked $(await 600 "short.m4a new duration clips fit" js "$fits" "$short")"

  # 2. 20 pictures dropped on the stage from a drag source window at the top left.
  stage="document.getElementById(\"stage\")"
  drop() {
    "$DRAGSOURCE" "$media"/pics/*.png & ds=$!
    xdotool search --sync --name "^dragsource\$" >/dev/null; sleep 1
    xdotool mousemove 40 30 mousedown 1; sleep 0.3; xdotool mousemove 60 35; sleep 0.3; xdotool mousemove 80 40; sleep 0.3
    point_at "$stage"; sleep 0.6; point_at "$stage" 0.51; sleep 0.6; xdotool mouseup 1
    kill $ds; wait $ds 2>/dev/null
    xdotool windowactivate --sync "$w"
  }
  drop
  echo "imported $(await 300 "23 21 cover" js "$counts")"
  xdotool key ctrl+z
  echo "one undo $(await 100 "3 1 none" js "$counts")"
  xdotool key ctrl+shift+z
  echo "one redo $(await 100 "23 21 cover" js "$counts")"
  xdotool key ctrl+z
  await 100 "3 1 none" js "$counts" >/dev/null

  # 3. Every change of the draft now takes 200 ms, as on a slow machine, so that the placing lasts
  # long enough for a key to land in it; each state the draft passes through is noted.
  ask "(() => { const s = window.vm.store; window.__states = []; s.on((kind) => { const end = performance.now() + 200; while (performance.now() < end); const d = s.draft; window.__states.push(kind + \" \" + $counts); }); return true; })()" >/dev/null
  placing="window.vm.store.draft.visual.length > 1"
  drop
  ask_until true "$placing" >/dev/null
  xdotool key ctrl+z
  # Said only by an undo that stopped an import under way.
  echo "undo while placing $(ask_until 已撤销这次导入 "$statusjs")"
  xdotool key ctrl+shift+z
  # The import was placing when the undo came (some pictures placed, not all), the undo took all
  # of it back, nothing of it came after, and the redo gives the state it had reached.
  tailjs="(() => { const l = window.__states, n = l.length, [k0, m, c, cover] = l[n - 3].split(\" \"); return l[n - 2] === \"undo 3 1 none\" && l[n - 1] === \"undo \" + m + \" \" + c + \" \" + cover && k0 === \"structure\" && m === \"23\" && c > 1 && c < 21 && cover === \"none\" ? \"stopped and undone whole\" : l.slice(-4).join(); })()"
  echo "states $(ask_until "stopped and undone whole" "$tailjs")"
  xdotool key ctrl+z
  ask_until "3 1 none" "(() => { const d = window.vm.store.draft; return $counts; })()" >/dev/null

  # 4. Closed while placing: what was placed is kept and saved, nothing comes after, and the next
  # draft opens without a refusal or a word of the import.
  drop
  ask_until true "$placing" >/dev/null
  xdotool key --clearmodifiers alt+F4
  home_ready
  closed=$(ask "(() => { const l = window.__states; return l[l.length - 1]; })()")
  ondisk=$(js "$counts")
  echo "closed while placing $([ "structure $ondisk" = "$closed" ] && [ "${ondisk% *}" != "23 21" ] && [ "${ondisk#* }" != "1 none" ] && echo "kept what was placed" || echo "$closed / $ondisk")"
  sum=$(md5sum <"$json"); locked=$(md5sum <"$drafts/seeded-locked/draft.json")
  click_at "document.querySelector(\"#draft-rows tr.draft[data-dir\$=seeded-locked]\")"
  editor_ready
  # What is not to come can only be watched for a while: long enough for an autosave.
  sleep 2
  echo "next draft $(ask "(window.vm.store.dir.endsWith(\"seeded-locked\") ? \"open\" : \"not open\") + \" \" + (document.querySelector(\"dialog[open]\") ? \"refused\" : \"no question\") + \" \" + (document.getElementById(\"ed-status\").classList.contains(\"show\") ? document.getElementById(\"ed-status\").textContent : \"quiet\")")"
  echo "drafts after $([ "$(md5sum <"$json")" = "$sum" ] && echo "closed one untouched") $([ "$(md5sum <"$drafts/seeded-locked/draft.json")" = "$locked" ] && echo "next one untouched")"
  close_editor; quit_home' 2>/dev/null)
# 60 pictures dropped at once, and the user working while they are read and placed; every change
# of the draft takes 150 ms, as on a slow machine, so that keys and clicks land in the import.
# Three runs each: a new picture removed with its tile's × while the import makes tiles or places
# clips; keys typed into a cue while the import runs, then one Ctrl+Z.
out+=$'\n'$(DRAGSOURCE=$src/dragsource scripts/xrun.sh -t 600 -- bash -c '
  data=$XDG_DATA_HOME
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  json=$data/com.velunmira.cut/drafts/seeded/draft.json
  cp "$json" "$VM_XDG/pristine.json"
  media=$data/media
  mkdir "$media/sixty"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=1 -frames:v 60 "$media/sixty/p%02d.png"
  . scripts/pageask.sh
  . scripts/walk.sh
  js() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log($1)" "$json" "${@:2}" 2>/dev/null; }
  await() { local n=$1 want=$2; shift 2; local got=""; for _ in $(seq "$n"); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  # The draft as the page holds it: materials, clips, the cover.
  counts="d.materials.length + \" \" + d.visual.length + \" \" + (d.cover ? \"cover\" : \"none\")"
  pagecounts="(() => { const d = window.vm.store.draft; return $counts; })()"
  # Every clip names a material of the draft, and none names the removed one ($1).
  sound="(() => { const ids = new Set(d.materials.map((m) => m.id)); const orphans = [...d.visual, ...d.audio].filter((c) => !ids.has(c.materialId)).length; const gone = d.materials.some((m) => m.name === process.argv[2]) || [...d.visual].some((c) => c.materialId === process.argv[3]); return (orphans ? orphans + \" clips without material\" : \"every clip has its material\") + (gone ? \", the removed one still there\" : \"\"); })()"
  row="document.querySelector(\"#draft-rows tr.draft[data-dir\$=seeded]\")"
  begin_run() {
    cp "$VM_XDG/pristine.json" "$json"
    pageask_reset
    start_home
    for _ in $(seq 20); do click_steady "$row"; ask_until true "!document.getElementById(\"editor\").hidden" >/dev/null && break; done
    editor_ready
    # Slow changes, and what the page had when each key and each press on a tile came.
    ask "(() => { const s = window.vm.store; s.on(() => { const end = performance.now() + 150; while (performance.now() < end); }); window.__at = (e) => { const d = s.draft; return [e.type, e.key ?? e.target?.closest?.(\".mat\")?.dataset.id ?? \"\", d.materials.length, d.visual.length, document.querySelectorAll(\"#materials .mat\").length]; }; window.__keys = []; window.__presses = []; document.addEventListener(\"keydown\", (e) => window.__keys.push(window.__at(e)), true); document.addEventListener(\"pointerdown\", (e) => window.__presses.push(window.__at(e)), true); return true; })()" >/dev/null
  }
  end_run() { close_editor; quit_home; }
  drop() {
    "$DRAGSOURCE" "$media"/sixty/*.png & ds=$!
    xdotool search --sync --name "^dragsource\$" >/dev/null; sleep 1
    xdotool mousemove 40 30 mousedown 1; sleep 0.3; xdotool mousemove 60 35; sleep 0.3; xdotool mousemove 80 40; sleep 0.3
    point_at "document.getElementById(\"stage\")"; sleep 0.6; point_at "document.getElementById(\"stage\")" 0.51; sleep 0.6; xdotool mouseup 1
    kill $ds; wait $ds 2>/dev/null
    xdotool windowactivate --sync "$w"
  }

  # 1. The last new tile removed with its ×, once the panel, scrolled with the wheel, shows it.
  for run in 1 2 3; do
    begin_run
    click_at "document.querySelector(\"#editor .tabs [data-tab=materials]\")"
    ask_until false "document.getElementById(\"tab-materials\").hidden" >/dev/null
    drop
    tilejs="document.querySelector(\"#materials .mat:last-child\")"
    ask_until 63 "document.querySelectorAll(\"#materials .mat\").length" >/dev/null
    point_at "document.getElementById(\"materials\")"
    inview="(() => { const v = document.getElementById(\"materials\").getBoundingClientRect(), r = $tilejs.getBoundingClientRect(); return r.top >= v.top && r.bottom <= v.bottom; })()"
    xdotool click --repeat 40 --delay 10 5
    for _ in $(seq 20); do [ "$(ask "$inview")" = true ] && break; xdotool click --repeat 10 --delay 10 5; done
    # The pointer is moved over the tile until it shows its ×, then the × is clicked.
    for i in $(seq 50); do
      point_at "$tilejs" 0.5 "0.$((3 + i % 2))"
      [ "$(ask "$tilejs.matches(\":hover\") && getComputedStyle($tilejs.querySelector(\"[data-act=del]\") ?? document.body).display === \"block\"")" = true ] && break
    done
    name=$(ask "$tilejs.querySelector(\".name\").textContent")
    id=$(ask "$tilejs.dataset.id")
    click_at "$tilejs.querySelector(\"[data-act=del]\")"
    # The import ends with 59 pictures placed and the cover set; draft.json holds the same.
    echo "remove run $run import $(ask_until "62 60 cover" "$pagecounts") saved $(await 100 "62 60 cover" js "$counts")"
    echo "remove run $run pressed $(ask "(() => { const p = window.__presses.find((x) => x[0] === \"pointerdown\" && x[1] === \"$id\"); if (!p) return \"not seen\"; const [, , m, v, tiles] = p; return m === 63 && v < 61 ? (v === 1 ? \"while making tiles (\" + tiles + \" of 63 shown)\" : \"while placing (\" + (v - 1) + \" of 60 placed)\") : \"after the import (\" + p + \")\"; })()")"
    echo "remove run $run draft $(js "$sound" "$name" "$id")"
    end_run
    pageask_reset
    start_home
    for _ in $(seq 20); do click_steady "$row"; ask_until true "!document.getElementById(\"editor\").hidden" >/dev/null && break; done
    editor_ready
    echo "remove run $run reopened $(ask "(() => { const d = window.vm.store.draft; const ids = new Set(d.materials.map((m) => m.id)); return $counts + \" \" + ([...d.visual, ...d.audio].every((c) => ids.has(c.materialId)) && !ids.has(\"$id\") ? \"sound\" : \"ORPHANS\"); })()")"
    end_run
  done

  # 2. Keys typed into the first cue while the import runs, until it has ended or five keys came
  # after its pictures did; then one Ctrl+Z.
  q1in="document.querySelector(\"#cue-list li[data-id=q1] input\")"
  letters=abcdefghijklmnopqrstuvwxyz
  for run in 1 2 3; do
    begin_run
    drop
    for _ in $(seq 10); do click_steady "$q1in"; [ "$(ask_until true "document.hasFocus() && document.activeElement === $q1in")" = true ] && break; xdotool windowactivate --sync "$w"; done
    xdotool key End
    stopjs="(() => { const d = window.vm.store.draft, after = window.__keys.filter((k) => k[2] === 63).length; return d.visual.length === 61 && !!d.cover || after >= 5; })()"
    for i in $(seq 0 120); do
      xdotool key "${letters:i%26:1}"
      [ "$(ask "$stopjs")" = true ] && break
    done
    # Every key typed is in the cue before the Ctrl+Z, and the import has ended.
    typed=$((i + 1))
    ask_until "$((typed + 2)) 61" "(() => { const d = window.vm.store.draft; return d.cues.find((c) => c.id === \"q1\").text.length + \" \" + d.visual.length; })()" >/dev/null
    ask_until "63 61 cover" "$pagecounts" >/dev/null
    before=$(ask "window.vm.store.draft.cues.find((c) => c.id === \"q1\").text")
    # Keys came both while the files were read and while the clips were placed (or their tiles made).
    during=$(ask "(() => { const k = window.__keys.filter((x) => x[0] === \"keydown\" && x[1].length === 1), n = (f) => k.filter(f).length; return (n((x) => x[2] === 3) > 0 ? \"typed while reading\" : \"none while reading\") + (n((x) => x[2] === 63 && x[3] < 61) > 0 ? \" and while placing\" : \", none while placing\") + \" (\" + n((x) => x[2] === 3) + \", \" + n((x) => x[2] === 63 && x[3] < 61) + \")\"; })()")
    xdotool key ctrl+z
    sleep 0.5
    echo "typing run $run: $during; one Ctrl+Z: $(ask "(() => { const d = window.vm.store.draft, t = d.cues.find((c) => c.id === \"q1\").text, was = $(node -e "process.stdout.write(JSON.stringify(process.argv[1]))" "$before"); if (d.materials.length === 63 && d.visual.length === 61 && d.cover && t.length < was.length && was.startsWith(t)) return \"only typing went, the import whole\"; if (d.materials.length === 3 && d.visual.length === 1 && !d.cover && t === was) return \"the import went whole, the typing all there\"; return \"MIXED: \" + $counts + \", text \" + t + \" of \" + was; })()")"
    end_run
  done

  # 3. 导出 clicked while the pictures are placed: once they are, the dialog shows the length, the
  # size and the cover that it would export (30 s of video and 60 pictures of 5 s).
  begin_run
  drop
  ask_until true "window.vm.store.draft.visual.length > 1" >/dev/null
  click_at "document.getElementById(\"btn-export\")"
  dialog_open dlg-export
  opened=$(ask "window.vm.store.draft.visual.length - 1")
  ask_until "63 61 cover" "$pagecounts" >/dev/null
  shownjs="document.getElementById(\"ex-info\").textContent + (document.getElementById(\"ex-cover\").hidden || !(document.getElementById(\"ex-cover\").naturalWidth > 0) ? \" no cover\" : \" cover\") + (document.getElementById(\"ex-cover-empty\").hidden ? \"\" : \" 还没有封面\")"
  echo "export dialog opened $([ "$opened" -lt 60 ] && echo "while placing" || echo "after the placing ($opened)"): $(ask_until "时长：5 分 30 秒 | 大小：49 MB（估计） cover" "$shownjs")"
  xdotool key Escape; no_dialog
  end_run' 2>/dev/null)
. scripts/outcheck.sh
check "tiles clip.mp4:已添加 still.png:丢失 sound.m4a:已添加" "tiles: the used ones 已添加, the renamed picture 丢失"
check "relinked still-moved.png" "关联 with a typed path relinks the renamed picture"
check "relink undone still.png" "Ctrl+Z puts the old path back"
check "relink redone still-moved.png" "Ctrl+Shift+Z relinks again"
check "three px unchanged" "releasing a tile after 3 px changes nothing"
check "dropped v,p" "dragging the picture tile onto the visual lane adds its clip"
check "frame cover {\"source\":\"frame\",\"time\":5}" "用播放头这一帧 at 5 s sets the frame cover"
check "cover size 1280x720" "cover.png has the draft's frame size"
check "cover is the frame at 5 s" "cover.png shows the video's frame at 5 s"
check "cover removed none" "不用封面 removes the record"
check "picture cover four-three.png" "a picture chosen in the cover dialog becomes the cover"
check "letterbox 1280x720 000000" "a 640×480 cover has black bars"
check "the picture fills the middle" "and the picture between them"
check "cover box red" "the timeline's cover box shows a new cover"
check "cover box then blue" "and the next one, not the one before it"
check "imported 4" "导入素材 with a typed path adds the file"
check "import status 导入了 1 个素材" "and says 导入了 1 个素材"
check "total time shows 00:00:40 changed" "the total time follows the import without a seek"
check "srt imported 2-4新的一 5-8.5新的二" "导入 SRT replaces the cues after the question"
check "srt undone 1-3甲乙 4-6乙丙 7-9丙" "one Ctrl+Z brings the old cues back"
check "gbk asked no" "a GBK file is refused before the question to replace the cues"
check "gbk 1-3甲乙 4-6乙丙 7-9丙" "a GBK file leaves the cues"
check "srt read back same" "导出 SRT writes what the SRT reader reads back as the same cues"
check "find 1 第 1 条（00:01.0） [q1]" "find 乙: Enter goes to the first cue with it"
check "find 2 第 2 条（00:04.0） [q2]" "Enter again to the next"
check "find 3 第 1 条（00:01.0） [q1]" "and wraps round to the first"
check "cover box red again red" "a cover set again shows"
check "cover box while playing blue playing" "an undo of the cover while playing shows the cover before it"
check "went 丢失" "a picture moved away is 丢失 once the window is back in front"
check "came back 已添加" "and no longer 丢失 once it is back"
check "before export 丢失" "a file back while the window stayed in front still shows 丢失"
check "export ran 1 mp4, badge 已添加" "导出 looks again: the export runs and 丢失 goes"
check "dragged #141414" "the left splitter drags 100 px wider"
check "restarted #141414" "the width is kept over a restart"
check "reset #262626" "a double click resets it"
check "sixty 60 whole, scrolled yes, in view true" "60 materials: the panel scrolls to the last tile, and every tile shows its 84 px picture and name"
check "sixty relink chooser" "a missing video's 关联 at the end of the panel opens the chooser"
check "sixty clips clip.mp4,sound.m4a,（素材丢失）,（素材丢失）" "the clips of a missing video and sound read （素材丢失）"
check "exit 0" "the program ends with 0"
check "dpr2 drop 15" "at a pixel ratio of 2, a sound dropped at 15 s on the timeline starts there"
check "relinked short.m4a new duration clips fit" "关联 to a shorter sound, yes: the material takes its length and the clip ends within it"
check "imported 23 21 cover" "20 pictures dropped at once are added and placed, the first becomes the cover"
check "one undo 3 1 none" "one Ctrl+Z takes the whole import back"
check "one redo 23 21 cover" "one Ctrl+Shift+Z brings it back"
check "undo while placing 已撤销这次导入" "Ctrl+Z while the pictures are placed stops the import"
check "states stopped and undone whole" "it took back all it had placed, nothing came after, and redo gives the state it had reached"
check "closed while placing kept what was placed" "a close while placing saves what was placed and nothing more"
check "next draft open no question quiet" "the next draft opens without a refusal or a word of the import"
check "drafts after closed one untouched next one untouched" "nothing of the import reaches either draft afterwards"
check "export dialog opened while placing: 时长：5 分 30 秒 | 大小：49 MB（估计） cover" "导出 clicked while 60 pictures are placed: once they are, the dialog shows the length, size and cover it exports"
for run in 1 2 3; do
  check "remove run $run import 62 60 cover saved 62 60 cover" "60 pictures, run $run: one removed with its tile's × while they are placed; the other 59 are placed and the first is the cover, in the page and in draft.json"
  grep -q "^remove run $run pressed while \(making tiles\|placing\)" <<<"$out" \
    && echo "  ok   run $run: the × was pressed while the import ran: $(grep "^remove run $run pressed" <<<"$out" | cut -d" " -f5-)" \
    || { echo "  FAIL run $run: the × was not pressed while the import ran: $(grep "^remove run $run pressed" <<<"$out")"; fail=1; }
  check "remove run $run draft every clip has its material" "run $run: in draft.json every clip's material is in the draft, and the removed picture has no clip"
  check "remove run $run reopened 62 60 cover sound" "run $run: reopened, the same"
  grep -q "^typing run $run: typed while reading and while placing ([0-9]*, [0-9]*); one Ctrl+Z: \(only typing went, the import whole\|the import went whole, the typing all there\)$" <<<"$out" \
    && echo "  ok   typing run $run: keys typed into a cue while 60 pictures were read and placed; one Ctrl+Z: $(grep "^typing run $run" <<<"$out" | sed "s/.*Ctrl+Z: //")" \
    || { echo "  FAIL typing run $run: $(grep "^typing run $run" <<<"$out")"; fail=1; }
done
finish
