#!/usr/bin/env bash
# A file chooser opened from the editor belongs to its draft, in the release build under the real
# keyboard and mouse (xdotool): the native chooser of 导入素材 is modal to the window (a click on
# the window's close button and keys typed at the page reach nothing), and when the page leaves the
# draft anyway (its own close request, another draft opened by its row), 打开 puts the picked file
# into neither draft; the same for 导入 SRT answered on the home page. A pick with the draft still
# open lands, and the close button, clicked without a chooser, closes the editor, saving a name
# still being typed.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
out=$(scripts/xrun.sh -t 420 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  root=$data/com.velunmira.cut/drafts
  media=$data/media
  mkdir -p "$root/x" "$root/y" "$media"
  now=$(date +%s%3N)
  printf "{\"schema\":1,\"id\":\"x\",\"name\":\"甲\",\"createdAt\":%s,\"updatedAt\":%s}" $now $now >"$root/x/draft.json"
  printf "{\"schema\":1,\"id\":\"y\",\"name\":\"乙\",\"createdAt\":%s,\"updatedAt\":%s}" $((now - 1000)) $((now - 1000)) >"$root/y/draft.json"
  ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$media/pic.png"
  ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x48 -frames:v 1 "$media/pic2.png"
  printf "1\n00:00:01,000 --> 00:00:02,000\n不该来的\n" >"$media/stale.srt"
  # What a draft holds on disk: its name, materials and cues.
  ondisk() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log([d.name,(d.materials||[]).map(m=>m.name).join(\"+\")||\"-\",(d.cues||[]).length].join(\" \"))" "$root/$1/draft.json"; }
  shown="[window.vm.store.draft.name, window.vm.store.draft.materials.map((m) => m.name).join(\"+\") || \"-\", window.vm.store.draft.cues.length].join(\" \")"
  rowjs() { echo "[...document.querySelectorAll(\"#draft-rows tr.draft\")].find((r) => r.querySelector(\".name\").textContent === \"$1\")"; }
  open_row() { click_steady "$(rowjs "$1")" && ask_until "$1" "document.getElementById(\"editor\").hidden ? \"\" : window.vm.store.draft.name" >/dev/null; }
  # The chooser of a button, open and in front.
  chooser_of() { click_steady "document.getElementById(\"$1\")" && until_ok 600 chooser && c=$(xdotool getactivewindow); }
  # The point of the close button in the frame openbox draws: the right end of its title bar.
  close_point() {
    local x y wd top
    x=$(xwininfo -id "$w" | sed -n "s/.*Absolute upper-left X: *//p")
    y=$(xwininfo -id "$w" | sed -n "s/.*Absolute upper-left Y: *//p")
    wd=$(xwininfo -id "$w" | sed -n "s/.*Width: *//p")
    top=$(xprop -id "$w" _NET_FRAME_EXTENTS | sed -n "s/.*= *[0-9]*, *[0-9]*, *\([0-9]*\),.*/\1/p")
    echo "$((x + wd - 8)) $((y - top / 2))"
  }

  start_home
  open_row 甲
  echo "opened $(ask "$shown")"

  # 1. 导入素材 over 甲: the chooser holds the window. A click on the close button and keys typed
  # at the name field reach nothing (had they, the draft would be closed and renamed: the checks
  # of its file at the end see it).
  chooser_of btn-import || echo "no chooser"
  state=$(xprop -id "$c" _NET_WM_STATE); owner=$(xprop -id "$c" WM_TRANSIENT_FOR)
  [[ $state == *_NET_WM_STATE_MODAL* ]] && echo "chooser modal"
  [[ $owner == *$(printf "0x%x" "$w")* ]] && echo "chooser belongs to the window"
  read -r cx cy <<<"$(close_point)"
  xdotool mousemove "$cx" "$cy" click 1
  click_at "document.getElementById(\"draft-name\")"; xdotool type "abc"; xdotool key Return
  # The page leaves the draft itself and opens 乙 (what a chooser that does not hold the window allowed).
  ask "window.__vmHost.requestClose()" >/dev/null
  home_ready
  ask "($(rowjs 乙)).click()" >/dev/null
  ask_until 乙 "document.getElementById(\"editor\").hidden ? \"\" : window.vm.store.draft.name" >/dev/null
  choose "$media/pic.png" || echo "chooser not answered"

  # 2. 导入 SRT over 乙, answered once the page is back on the home page.
  click_steady "document.querySelector(\"#editor .tabs [data-tab=cues]\")"
  chooser_of btn-srt || echo "no chooser"
  ask "window.__vmHost.requestClose()" >/dev/null
  home_ready
  choose "$media/stale.srt" || echo "chooser not answered"

  # 3. With the draft open, a pick lands; imports run one after another, so one the stale pick
  # began would have ended by the time this one is told. The close button closes the editor.
  open_row 乙
  chooser_of btn-import || echo "no chooser"
  choose "$media/pic2.png" || echo "chooser not answered"
  echo "imported $(ask_until "乙 pic2.png 0" "$shown")"
  # A new name typed and not yet taken (no Enter, the field keeps the focus) when the window closes
  # the editor: it is saved with the rest.
  click_steady "document.getElementById(\"draft-name\")"
  ask_until draft-name "document.activeElement.id" >/dev/null
  xdotool key ctrl+a; xdotool type --delay 20 "Renamed"
  ask_until Renamed "document.getElementById(\"draft-name\").value" >/dev/null
  read -r cx cy <<<"$(close_point)"
  xdotool windowactivate --sync "$w" mousemove "$cx" "$cy" click 1
  home_ready
  echo "closed by the button $(ask "document.getElementById(\"editor\").hidden")"
  echo "on disk 甲 $(ondisk x) 乙 $(ondisk y)"
  quit_home
' 2>&1)
. scripts/outcheck.sh
check "opened 甲 - 0" "draft 甲 opened"
check "chooser modal" "the chooser is modal"
check "chooser belongs to the window" "the chooser is the window's"
check "imported 乙 pic2.png 0" "a pick with its draft open lands, and only it: not the one picked over 甲"
check "closed by the button true" "the close button closes the editor without a chooser"
check "on disk 甲 甲 - 0 乙 Renamed pic2.png 0" "on disk: 甲 as it was (nothing reached it while its chooser was open), 乙 without the SRT picked over it from the home page, under the name typed as its editor closed"
finish
