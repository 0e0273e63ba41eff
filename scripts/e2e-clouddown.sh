#!/usr/bin/env bash
# A download over a local copy with edits never uploaded, as a user meets it: the release build
# under Xvfb against the stand-in, real mouse and keys from xdotool. A work is opened from the
# cloud page (double click), its name edited in the editor, the editor closed; "下载" from the
# row's menu must ask "本地有还没上传的修改" before anything is fetched, and "取消" must leave
# draft.json byte for byte with no download asked of the service. Screenshots of each step go to
# $SHOTS (a temporary folder unless given).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
shots=${SHOTS:-$(mktemp -d /tmp/vm-clouddown.XXXXXX)}
standin_out=$(mktemp /tmp/vm-standin.XXXXXX)
setsid node_modules/.bin/tsx tools/standin/main.ts --exit-after-idle 60 >"$standin_out" 2>&1 </dev/null &
for _ in $(seq 1 100); do [ -s "$standin_out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$standin_out")")
rm -f "$standin_out"
out=$(ORIGIN=$origin SHOTS=$shots scripts/xrun.sh -t 150 -- bash -c '
mkdir -p $VM_XDG/a
node ui/e2e/proc/clouddownseed.mjs $ORIGIN $VM_XDG/a > $VM_XDG/ids.json || { echo "FAIL seed"; exit 1; }
id() { node -e "const j=require(\"$VM_XDG/ids.json\");console.log($1)"; }
WID=$(id j.workId); DIR=$(id j.dir); DOC=$DIR/draft.json
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; }
shot() { sleep 0.4; import -window root $SHOTS/$1.png; }
clk() { xdotool mousemove $1 $2 click 1; sleep ${3:-1}; }
rclk() { xdotool mousemove $1 $2 click 3; sleep 0.3; xdotool mousemove_relative 3 3; sleep 0.7; }
# Requests the service got for this work: its download is asked for only when a download runs.
downloads() { curl -sf "$ORIGIN/_standin/requests" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>console.log(JSON.parse(d).filter(r=>r.method===\"GET\"&&r.path.split(\"?\")[0].endsWith(\"/works/$WID/download\")).length))"; }
lists() { curl -sf "$ORIGIN/_standin/requests" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>console.log(JSON.parse(d).filter(r=>r.method===\"GET\"&&/\/api\/cut\/spaces$/.test(r.path.split(\"?\")[0])).length))"; }
edited() { grep -qF "\"name\":\"Edited\"" $DOC; }
overwritten() { [ "$(downloads)" = 1 ] && grep -qF "\"name\":\"校对稿\"" $DOC; }
# waitfor WHAT CMD: polls CMD (a shell test) for up to 25 s
waitfor() { for _ in $(seq 1 250); do eval "$2" && { ok "$1"; return 0; }; sleep 0.1; done; bad "$1"; return 1; }
NAV_CLOUD="260 324"; ROW1="700 454"; NAME_FIELD="802 38"; MENU_DOWN="731 476"; CANCEL="921 574"; OVERWRITE="834 574"
XDG_DATA_HOME=$VM_XDG/a VUZOZ_API=$ORIGIN/api/cut VM_CONSOLE=1 build/velunmira-cut > $VM_XDG/a.log 2>&1 & pid=$!
w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
for _ in $(seq 1 300); do [ "$(lists)" -gt 0 ] && break; sleep 0.1; done
sleep 1.5
xdotool windowactivate --sync $w
clk $NAV_CLOUD 2; shot 01-cloud
# Open from the cloud page: the local copy is up to date, so a double click opens it.
xdotool mousemove $ROW1 click --repeat 2 --delay 120 1; sleep 3; shot 02-editor
clk $NAME_FIELD 0.5; xdotool key ctrl+a; xdotool type --delay 60 "Edited"; xdotool key Return; sleep 1.5
shot 03-edited
# The window'"'"'s close (Alt+F4 here) takes the editor back to the home page.
xdotool key alt+F4; sleep 2.5; shot 04-closed
waitfor "the edit is on disk" edited
before=$(md5sum < $DOC)
rclk $ROW1; shot 05-menu
clk $MENU_DOWN 1.5; shot 06-question
clk $CANCEL 3; shot 07-cancelled
after=$(md5sum < $DOC)
[ "$before" = "$after" ] && ok "draft.json byte for byte after 取消" || bad "draft.json byte for byte after 取消"
[ "$(downloads)" = 0 ] && ok "no download asked of the service" || bad "no download asked of the service"
grep -q "云端原文" $DOC && edited && ok "the edited local copy is kept" || bad "the edited local copy is kept"
# The same steps with the other answer: the question was there to answer, and 覆盖本地修改 does
# download over the edits (so the clicks above did land on the question).
rclk $ROW1; clk $MENU_DOWN 1.5; shot 08-question-again
clk $OVERWRITE 1
waitfor "覆盖本地修改 downloads" overwritten
shot 09-overwritten
kill $pid 2>/dev/null; wait $pid 2>/dev/null
' 2>&1)
echo "$out" | grep -E "^(ok|FAIL)"
fail=0; grep -q "^FAIL" <<<"$out" && fail=1
grep -q "^ok" <<<"$out" || fail=1
echo "screenshots: $shots"
exit $fail
