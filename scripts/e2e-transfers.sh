#!/usr/bin/env bash
# The user acting while uploads run, as a user meets it: the release build under Xvfb against the
# stand-in slowed to 100 KB/s, real mouse and keys from xdotool. Checked on disk and in the space:
# 1. 删除 of a draft while it uploads says so in its question, stops the upload, and only then
#    moves the draft to 最近删除; 彻底删除 there removes the folder and nothing makes it again; the
#    empty work the upload made is taken back from the space.
# 2. 退出登录 while a draft uploads names the upload in its question, stops it and takes back the
#    empty work; the draft loses the link to it.
# 3. The window's close while a draft uploads asks; 接着传输 keeps the program and the upload,
#    退出 ends the program with the empty work taken back.
# 4. 删除 of a local copy while a download into it runs says so, stops the download, and the 传输
#    list says 已取消: nothing of it lands in the trashed copy.
# Screenshots go to $SHOTS (a temporary folder unless given).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
shots=${SHOTS:-$(mktemp -d /tmp/vm-transfers.XXXXXX)}
standin_out=$(mktemp /tmp/vm-standin.XXXXXX)
setsid node_modules/.bin/tsx tools/standin/main.ts --strict --exit-after-idle 60 >"$standin_out" 2>&1 </dev/null &
for _ in $(seq 1 300); do [ -s "$standin_out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$standin_out")") || { cat "$standin_out"; exit 2; }
rm -f "$standin_out"
out=$(ORIGIN=$origin SHOTS=$shots ONLY=${ONLY:-} scripts/xrun.sh -t 300 -- bash -c '
. scripts/pageask.sh
. scripts/walk.sh
mkdir -p $VM_XDG/a
node ui/e2e/proc/transfersseed.mjs $ORIGIN $VM_XDG/a > $VM_XDG/ids.json || { echo "FAIL seed"; exit 1; }
id() { node -e "console.log(require(\"$VM_XDG/ids.json\").$1)"; }
SID=$(id spaceId); UP1=$(id up1); UP2=$(id up2)
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; }
check() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }
shot() { import -window root $SHOTS/$1.png; }
waitfor() { for _ in $(seq 1 250); do eval "$2" && { ok "$1"; return 0; }; sleep 0.1; done; bad "$1"; return 1; }
# The works of the space as the service holds them: "id:version" each.
works() { node ui/e2e/proc/spaceworks.mjs $ORIGIN $SID || echo "(unreadable)"; }
slow() { curl -sf -X PUT -d "{\"throttle\":100000}" "$ORIGIN/_standin/switches" >/dev/null; }
fast() { curl -sf -X DELETE "$ORIGIN/_standin/switches" >/dev/null; }
# An upload is sending its file: the link is written and the object storage has been asked.
sending() { [ -s $1/cloud.json ] && curl -sf "$ORIGIN/_standin/requests" | grep -q "\"PUT\",\"path\":\"/oss/"; }
ROW() { echo "document.querySelector(\"#draft-rows tr[data-dir=\\\"$1\\\"]\")"; }
MENU() { echo "document.querySelector(\"#row-menu [data-act=$1]\")"; }
button() { echo "[...document.querySelectorAll(\"#cfm-btns button\")].find((b) => b.textContent === \"$1\")"; }
question() { ask_until true "document.getElementById(\"dlg-confirm\").open" >/dev/null; ask "document.getElementById(\"cfm-desc\").textContent"; }
menu() { steady_at "$(ROW $1)" && xdotool click 3; click_steady "$(MENU $2)"; }
pid=""
start() {
  pageask_reset
  XDG_DATA_HOME=$VM_XDG/a VUZOZ_API=$ORIGIN/api/cut VM_CONSOLE=1 VUZOZ_SELFTEST=$(pageask_config) build/velunmira-cut >> $VM_XDG/a.log 2>&1 & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync $w
  ask_until true "document.getElementById(\"btn-logout\") !== null" >/dev/null
}
upload() { # upload DIR: 上传云空间 from the row'"'"'s menu, until it sends its file
  curl -sf -X DELETE "$ORIGIN/_standin/requests" >/dev/null
  menu $1 upload
  # The folder picker of the space: the space itself.
  dialog_open dlg-loc; click_steady "document.getElementById(\"loc-ok\")"
  waitfor "the upload of $(basename $1) sends its file" "sending $1"
  # The upload opens the 传输 list; it is closed to reach the rows.
  dialog_open dlg-transfers; click_steady "document.querySelector(\"#dlg-transfers [data-close]\")"; no_dialog
}
# What the 传输 list says of the last task (of uploads, or of downloads with "down"), opened from
# the cloud page, then back home.
listed() {
  click_steady "document.querySelector(\"[data-nav=cloud]\")"
  click_steady "document.getElementById(\"btn-transfers\")"; dialog_open dlg-transfers
  click_steady "document.querySelector(\"[data-xtab=${1:-up}]\")"
  ask "document.querySelector(\"#xfer-list .xrow .xinfo\")?.textContent ?? \"\""
  click_steady "document.querySelector(\"#dlg-transfers [data-close]\")"; no_dialog
  click_steady "document.querySelector(\"[data-nav=local]\")"; home_ready
}
# ONLY=4 runs the last part alone.
if [ "${ONLY:-}" != 4 ]; then
start; slow
# 1. 删除 while it uploads, then 彻底删除.
upload $UP1; shot 01-uploading
W1=$(node -e "console.log(JSON.parse(require(\"fs\").readFileSync(\"$UP1/cloud.json\",\"utf8\")).workId)")
check "the space holds the empty work being uploaded" "[ \"\$(works)\" = \"$W1:0\" ]"
menu $UP1 del
said=$(question); shot 02-delete-question
check "删除 says the upload will be cancelled ($said)" "[[ \"\$said\" == *这个草稿正在上传，删除会取消这次上传* ]]"
click_steady "$(button 确认删除)"
waitfor "the draft is in 最近删除" "[ -s $UP1/trash.json ]"
said=$(listed)
check "the 传输 list says 已取消 ($said)" "[ \"\$said\" = 已取消 ]"
check "the upload was stopped: the empty work is taken back ($(works))" "[ -z \"\$(works)\" ]"
check "and the trashed draft has no link to it" "[ ! -e $UP1/cloud.json ]"
click_steady "document.getElementById(\"home-trash\")"
menu $UP1 del
said=$(question); shot 03-purge-question
check "彻底删除 asks nothing of a transfer now ($said)" "[[ \"\$said\" != *正在上传* ]]"
click_steady "$(button 确认删除)"
waitfor "彻底删除 removes the folder" "[ ! -e $UP1 ]"
# Until no upload of it can still write (its work committed or gone), then a little more.
for _ in $(seq 1 900); do [ "$(works)" != "$W1:0" ] && break; sleep 0.1; done; sleep 1
check "nothing makes the folder again" "[ ! -e $UP1 ]"
click_steady "document.getElementById(\"home-trash\")"; no_dialog; shot 04-after-purge
# 2. 退出登录 while it uploads.
upload $UP2
W2=$(node -e "console.log(JSON.parse(require(\"fs\").readFileSync(\"$UP2/cloud.json\",\"utf8\")).workId)")
click_steady "document.getElementById(\"btn-logout\")"
said=$(question); shot 05-logout-question
check "退出登录 names the running upload ($said)" "[[ \"\$said\" == 还有\ 1\ 个上传没完成，退出登录会取消。* ]]"
click_steady "$(button 退出登录)"
waitfor "signed out" "[ \"\$(ask \"document.getElementById(\\\"btn-login-side\\\") !== null\")\" = true ]"
check "the empty work is taken back" "[ -z \"\$(works)\" ]"
check "and the draft loses its link" "[ ! -e $UP2/cloud.json ]"
shot 06-signed-out
kill $pid 2>/dev/null; wait $pid 2>/dev/null
# 3. The window'"'"'s close while it uploads, signed in again.
curl -sf -X POST -d "{\"nickname\":\"传输员\",\"phone\":\"13800000021\"}" "$ORIGIN/_standin/users" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>process.stdout.write(JSON.parse(d).login))" > $VM_XDG/a/com.velunmira.cut/auth.json
start; slow
upload $UP2
close() { xdotool windowactivate --sync $w 2>/dev/null; until_ok 100 mainactive; xdotool key alt+F4; }
asking() { chooser; }
close
waitfor "the close asks" "asking"; shot 07-quit-question
xdotool key Escape
until_ok 100 mainactive
sleep 1
check "接着传输 keeps the program" "kill -0 $pid"
check "and the upload" "[ -s $UP2/cloud.json ] && [ \"\$(works)\" != \"\" ]"
close
waitfor "the close asks again" "asking"
# The default button is 接着传输 (Enter never quits): 退出 is the other one.
xdotool key Tab space
for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { bad "退出 ends the program"; shot fail-quit; kill $pid; } || ok "退出 ends the program"
wait $pid 2>/dev/null
check "the empty work is taken back on quitting" "[ -z \"\$(works)\" ]"
check "and the draft loses its link" "[ ! -e $UP2/cloud.json ]"
fi
# 4. A download into a local copy, and 删除 of that copy while its row shows 传输中.
start; fast
upload $UP2
waitfor "the upload commits" "[[ \"\$(works)\" == *:1 ]]"
W2=$(node -e "console.log(JSON.parse(require(\"fs\").readFileSync(\"$UP2/cloud.json\",\"utf8\")).workId)")
before=$(md5sum < $UP2/draft.json); link_before=$(md5sum < $UP2/cloud.json)
slow
click_steady "document.querySelector(\"[data-nav=cloud]\")"
WROW="document.querySelector(\"#cloud-rows tr[data-work=\\\"$W2\\\"]\")"
steady_at "$WROW" && xdotool click 3
click_steady "$(MENU down)"
waitfor "the download into the local copy fetches its file" "ls $UP2/media/*.part >/dev/null 2>&1"
click_steady "document.querySelector(\"[data-nav=local]\")"; home_ready
tagof() { ask "($(ROW $1))?.querySelector(\".tag\")?.textContent ?? \"\""; }
waitfor "its row shows 传输中" "[ \"\$(tagof $UP2)\" = 传输中 ]"
shot 08-downloading
menu $UP2 del
said=$(question); shot 09-delete-downloading
check "删除 says the download will be cancelled ($said)" "[[ \"\$said\" == *这个草稿正在下载，删除会取消这次下载* ]]"
click_steady "$(button 确认删除)"
waitfor "the copy is in 最近删除" "[ -s $UP2/trash.json ]"
fast
# Once the download has ended, however it ended.
for _ in $(seq 1 60); do said=$(listed down); [[ $said == 正在* || $said == 等待中* ]] || break; sleep 1; done
check "the 传输 list says 已取消, not 已下载 ($said)" "[ \"\$said\" = 已取消 ]"
check "draft.json and cloud.json in the trash are as they were" "[ \"\$(md5sum < $UP2/draft.json)\" = \"$before\" ] && [ \"\$(md5sum < $UP2/cloud.json)\" = \"$link_before\" ]"
check "no media file landed in the trashed copy" "[ -z \"\$(ls $UP2/media 2>/dev/null)\" ]"
kill $pid 2>/dev/null; wait $pid 2>/dev/null
' 2>&1)
echo "$out" | grep -E "^(ok|FAIL|\| )"
fail=0; grep -q "^FAIL" <<<"$out" && fail=1
grep -q "^ok" <<<"$out" || fail=1
echo "screenshots: $shots"
exit $fail
