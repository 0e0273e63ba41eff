#!/usr/bin/env bash
# A data folder on a small disk (12 MiB), in the release build under the real keyboard and mouse
# (xdotool), the page read through scripts/pageask.sh, against the stand-in:
# - with the disk full, an export asking for the cover picture over an earlier export of the same
#   name (覆盖 agreed to): the final card names the cover picture and why it is missing (or the
#   export fails), and says the older picture left there is not this export's; that picture is
#   the user's as it was;
# - with the room back, 下载 of a cloud work of about 16 MiB: within 15 s a message where the user
#   is that the disk is full (not 网络错误), the room given back (no partial file, no hidden
#   folder of the download), and the failed task removed from the transfers list by its button.
# The data folder is a small tmpfs, mounted in a mount namespace of this run only (root, or an
# unprivileged user namespace where the system allows one).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
if [ "$(id -u)" = 0 ]; then ns=(unshare -m --propagation private); else ns=(unshare -Urm --propagation private); fi
if ! "${ns[@]}" true 2>/dev/null; then
  echo "  FAIL no mount namespace for a small filesystem: $("${ns[@]}" true 2>&1)"
  exit 1
fi
standin_out=$(mktemp /tmp/vm-standin.XXXXXX)
setsid node_modules/.bin/tsx tools/standin/main.ts --strict --exit-after-idle 60 >"$standin_out" 2>&1 </dev/null &
for _ in $(seq 1 300); do [ -s "$standin_out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$standin_out")") || { cat "$standin_out"; exit 2; }
rm -f "$standin_out"
out=$(ORIGIN=$origin scripts/xrun.sh -t 400 -- "${ns[@]}" bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  app=$data/com.velunmira.cut
  media=$VM_XDG/media
  mkdir -p "$app"
  mount -t tmpfs -o size=12m vm-data "$app" || { echo "no tmpfs"; exit 1; }
  node ui/e2e/proc/fullspaceseed.mjs "$ORIGIN" "$data" "$media" >$VM_XDG/ids.json || { echo "FAIL seed"; exit 1; }
  WID=$(node -e "console.log(require(\"$VM_XDG/ids.json\").workId)")
  older=$media/out/课
  oldcover=$(md5sum <"$older/课-封面.jpg")
  fill() { dd if=/dev/zero of="$app/.filler" bs=4k 2>/dev/null; true; }
  avail() { df --output=avail -k "$app" | tail -n1 | tr -d " "; }
  leftovers() { find "$app" \( -name "*.part" -o -name "*.downloading" \) | tr "\n" " "; }
  maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
  isactive() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
  # The question of the host titled $1 once it has the keyboard.
  question() { local q; q=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n1); until_ok 100 isactive "$q"; }
  ROW="[...document.querySelectorAll(\"#draft-rows tr\")].find((t) => t.querySelector(\".name\")?.textContent === \"课\")"
  NAV="document.querySelector(\"[data-nav=cloud]\")"
  WORK="[...document.querySelectorAll(\"#cloud-rows tr\")].find((r) => r.dataset.work === \"$WID\")"
  DOWN="document.querySelector(\"#row-menu [data-act=down]\")"

  pageask_reset
  XDG_DATA_HOME=$data VUZOZ_API=$ORIGIN/api/cut VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut >$VM_XDG/app.log 2>&1 & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"

  # 1. The export, the disk full once the draft is open.
  for _ in $(seq 20); do click_steady "$ROW"; until_ok 30 maximised && break; done
  editor_ready
  fill
  echo "disk full: $(avail) KiB free"
  click_steady "document.getElementById(\"btn-export\")"
  dialog_open dlg-export
  click_steady "document.getElementById(\"ex-go\")"
  question 导出
  # Enter keeps the files (the safe default); Tab reaches 覆盖.
  xdotool key Tab Return
  ask_until done "document.getElementById(\"dlg-export\").classList.contains(\"m-done\") ? \"done\" : \"\"" >/dev/null
  echo "card [$(ask "document.getElementById(\"ex-done-title\").textContent + \" | \" + document.getElementById(\"ex-done-msg\").textContent" | tr "\n" " ")]"
  echo "files [$(ask "[...document.querySelectorAll(\"#ex-files li\")].map((li) => li.textContent).join(\" \")")]"
  [ "$(md5sum <"$older/课-封面.jpg")" = "$oldcover" ] && echo "older cover: as it was" || echo "older cover: CHANGED"
  echo "in the folder: $(ls -A "$older" | tr "\n" " ")"
  click_steady "document.getElementById(\"ex-cancel\")"

  # 2. The download, with the room back (and the editor closed once it could save again).
  rm -f "$app/.filler"
  ask_until true "!document.getElementById(\"save-state\").classList.contains(\"bad\")" >/dev/null
  xdotool key --clearmodifiers alt+F4; until_ok 100 eval "! maximised"; home_ready
  free0=$(avail)
  echo "room back: $free0 KiB free"
  click_steady "$NAV"
  steady_at "$WORK" && xdotool click 3
  click_steady "$DOWN"; t0=$(date +%s.%N)
  said=$(for _ in $(seq 200); do
    s=$(ask "document.getElementById(\"dlg-confirm\").open ? document.getElementById(\"cfm-title\").textContent + \" | \" + document.getElementById(\"cfm-desc\").textContent : \"\"")
    [ -n "$s" ] && { echo "$s"; break; }; sleep 0.1; done | tr "\n" " ")
  echo "said after $(node -e "console.log(Math.round(Date.now() / 1000 - process.argv[1]))" "$t0") s: [$said]"
  # The room is given back at once: looked at while the message shows.
  free1=$(avail)
  echo "room after: $free1 KiB free (before the download $free0), left [$(leftovers)]"
  [ "$free1" -ge $((free0 - 256)) ] && echo "room given back" || echo "room NOT given back"
  xdotool key Return; no_dialog
  click_steady "document.getElementById(\"btn-transfers\")"
  dialog_open dlg-transfers
  click_steady "document.querySelector(\"[data-xtab=down]\")"
  echo "task [$(ask "[...document.querySelectorAll(\"#xfer-list .xrow\")].map((r) => r.className + \": \" + r.querySelector(\".xinfo\").textContent).join(\" / \")")]"
  click_steady "document.querySelector(\"#xfer-list .xrow.error [data-remove]\")"
  echo "after removing [$(ask_until 0 "document.querySelectorAll(\"#xfer-list .xrow\").length")]"
  xdotool key Escape; no_dialog
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>&1)
. scripts/outcheck.sh
grep -q "^disk full: [0-9]\{1,3\} KiB free" <<<"$out" || { echo "  FAIL the disk was not full: $(grep "^disk full" <<<"$out")"; fail=1; }
check "card [导出完成，封面图片没有导出 | 封面图片没有导出：磁盘空间不足" "the final card names the cover picture and the full disk"
check "视频片头也没有加上封面。文件夹里的「课-封面.jpg」是原来就有的旧文件，不是这次导出的。" "it says the older picture there is not this export's"
check "files [课.mp4 课.mp3 课.srt]" "the other outputs are made"
check "older cover: as it was" "the user's older picture is left as it was"
grep -q "^said after \([0-9]\|1[0-5]\) s: \[下载失败 | 「长录音」 磁盘空间不足" <<<"$out" \
  && echo "  ok   within 15 s the download's failure is said where the user is, as a full disk" \
  || { echo "  FAIL the download's failure: $(grep "^said after" <<<"$out")"; fail=1; }
grep "^said after" <<<"$out" | grep -q "网络错误" && { echo "  FAIL it reads as a network error"; fail=1; }
check "room given back" "the room the download took is given back at once"
grep -q "^room after: .* left \[\]" <<<"$out" && echo "  ok   no partial file, no hidden folder of the download" \
  || { echo "  FAIL left behind: $(grep "^room after" <<<"$out")"; fail=1; }
check "task [xrow error: 磁盘空间不足" "the transfers list shows the task failed with the cause"
check "after removing [0]" "the failed task is removed by its own button"
check "exit 0" "the program ends with 0"
finish
