#!/usr/bin/env bash
# Cloud spaces as users drive them: the release build under Xvfb against the stand-in, three
# users in three data folders, real mouse and keys from xdotool, the service's records checked
# after every step, and a screenshot of each step in $SHOTS (a temporary folder unless given).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
shots=${SHOTS:-$(mktemp -d /tmp/vm-spaces.XXXXXX)}
standin_out=$(mktemp /tmp/vm-standin.XXXXXX)
setsid node_modules/.bin/tsx tools/standin/main.ts --strict --exit-after-idle 60 >"$standin_out" 2>&1 </dev/null &
for _ in $(seq 1 100); do [ -s "$standin_out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$standin_out")")
rm -f "$standin_out"
out=$(ORIGIN=$origin SHOTS=$shots scripts/xrun.sh -t 280 -- bash -c '
. scripts/walk.sh
mkdir -p $VM_XDG/a $VM_XDG/b $VM_XDG/c
node ui/e2e/proc/spacesseed.mjs $ORIGIN $VM_XDG/a $VM_XDG/b $VM_XDG/c > $VM_XDG/ids.json || { echo "FAIL seed"; exit 1; }
id() { node -e "const j=require(\"$VM_XDG/ids.json\");console.log($1)"; }
SID=$(id j.sharedId); W10=$(id "j.works[\"第10集\"]"); W2=$(id "j.works[\"第2集\"]"); UA=$(id j.users[0])
ctl() { curl -sf -X $1 -d "${3:-{\}}" "$ORIGIN/_standin$2" >/dev/null; }
# st JS: true when the expression over the shared space s (and the state t) holds
st() { curl -sf "$ORIGIN/_standin/state" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>{const t=JSON.parse(d);const s=t.spaces.find(x=>x.id===\"$SID\");process.exit(($1)?0:1)})"; }
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; }
# The page reloads after each change: a moment more before the next click.
waitst() { local what=$1; for _ in $(seq 1 250); do st "$2" && { ok "$what"; sleep 1.2; return 0; }; sleep 0.1; done; bad "$what"; }
pid=""
# How many space lists the service has sent: a started program asks for one once signed in.
lists() { curl -sf "$ORIGIN/_standin/requests" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>console.log(JSON.parse(d).filter(r=>r.method===\"GET\"&&/\/api\/cut\/spaces$/.test(r.path.split(\"?\")[0])).length))"; }
start() { # start USER_LETTER
  local n0; n0=$(lists)
  XDG_DATA_HOME=$VM_XDG/$1 VUZOZ_API=$ORIGIN/api/cut VM_CONSOLE=1 build/velunmira-cut > $VM_XDG/$1.log 2>&1 & pid=$!
  w=$(main_window)
  for _ in $(seq 1 300); do [ "$(lists)" -gt "$n0" ] && break; sleep 0.1; done
  sleep 1.5
  xdotool windowactivate --sync $w
}
stop() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; sleep 0.5; }
clk() { xdotool mousemove $1 $2 click 1; sleep ${3:-1}; }
# The pointer moves a little once the menu is open: the engine then sees it over the menu, not
# the row, and the tooltip of the row (a window of its own) does not come up over the entries.
rclk() { xdotool mousemove $1 $2 click 3; sleep 0.3; xdotool mousemove_relative 3 3; sleep 0.7; }
entry() { clk $(($1 + 40)) $(($2 + 22 + ($3 - 1) * 34)); }
shot() { sleep 0.4; import -window root $SHOTS/$1.png; }
row() { echo $((454 + ($1 - 1) * 60)); }
NAV_CLOUD="260 324"; NAV_PRIVATE="315 364"; NAV_SHARED="342 400"; NAV_JOIN="315 441"
TAB_SPACE="481 300"; TAB_TRASH="548 300"; MKDIR="531 340"; REFRESH="1351 340"
INVITE="1263 230"; MEMBERS="1163 230"

# 1. The shared space follows the click and is still chosen after a restart.
start a
clk $NAV_SHARED 1.5; shot a01-shared
stop; start a
clk $NAV_CLOUD 1.5; shot a02-restarted
# 2. Folders: make, rename; moving offers no folder of the own subtree; a folder with content stays.
# Typed names are plain letters: a loaded machine may drop keys of other scripts.
clk $MKDIR; xdotool type --delay 60 "Season2"; xdotool key Return
waitst "folder made" "s.folders.some(f=>f.name===\"Season2\")"
shot a03-mkdir
rclk 700 $(row 2); entry 700 $(row 2) 1; xdotool key ctrl+a; xdotool type --delay 60 "Renamed"; xdotool key Return
waitst "folder renamed" "s.folders.some(f=>f.name===\"Renamed\")"
rclk 700 $(row 1); entry 700 $(row 1) 2; shot a04-move-picker
xdotool key Escape; sleep 0.5
rclk 700 $(row 1); entry 700 $(row 1) 3; shot a05-delete-question; xdotool key shift+Tab Return; sleep 1; shot a06-not-empty
st "s.folders.some(f=>f.name===\"第一季\")" && ok "a folder with content is kept" || bad "a folder with content is kept"
xdotool key Return; sleep 1
# Delete questions answer Enter with 取消; Shift+Tab reaches the deleting button.
# 3. Trash: two works deleted, days left, one backdated, restore one, purge the other.
rclk 700 $(row 4); entry 700 $(row 4) 4; xdotool key shift+Tab Return
waitst "第10集 trashed" "s.works.find(w=>w.id===\"$W10\").deletedAt"
rclk 700 $(row 3); entry 700 $(row 3) 4; xdotool key shift+Tab Return
waitst "第2集 trashed" "s.works.find(w=>w.id===\"$W2\").deletedAt"
clk $TAB_TRASH; shot a07-trash
ctl PUT /spaces/$SID/works/$W10 "{\"daysAgo\":29.5}"
clk $REFRESH 1.5; shot a08-trash-backdated
rclk 700 $(row 1); entry 700 $(row 1) 1
waitst "第2集 restored" "!s.works.find(w=>w.id===\"$W2\").deletedAt"
rclk 700 $(row 1); entry 700 $(row 1) 2; shot a09-purge-question; xdotool key shift+Tab Return
waitst "第10集 purged" "!s.works.some(w=>w.id===\"$W10\")"
shot a10-purged
clk $TAB_SPACE
# 4. Invitation: A makes a code; B pastes the link, sees the space and joins; B again: already
# joined; C, with the plan of the owner down to 2 members: full; A sees B in the member list.
clk $INVITE 1.5; shot a11-invite
# The code button comes once the invite of the space has been read.
for _ in 1 2 3; do st "s.invite" && break; clk 730 513 2; done
waitst "invite made" "s.invite && /^[0-9]{8}$/.test(s.invite.code)"
shot a12-invite-made
CODE=$(curl -sf "$ORIGIN/_standin/state" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>console.log(JSON.parse(d).spaces.find(x=>x.id===\"$SID\").invite.code))")
xdotool key Escape; sleep 0.5
stop; start b
clk 315 405; xdotool type --delay 20 "来剪片：$ORIGIN/cut/join/$CODE"; sleep 1.5; shot b01-preview
xdotool key Return
waitst "B joined" "s.members.length===2"
shot b02-joined
clk 315 441; xdotool type --delay 40 "${CODE:0:4} ${CODE:4}"; sleep 1.5; shot b03-already
xdotool key Escape
stop
ctl PUT /plans/小 "{\"quota\":2147483648,\"maxMembers\":2,\"maxSharedSpaces\":1}"
ctl PUT /users/$UA "{\"plan\":\"小\"}"
start c
clk 315 405; xdotool type --delay 40 "$CODE"; sleep 1.5; shot c01-full
xdotool key Escape
stop; start a
clk $NAV_CLOUD 1.5
clk $MEMBERS 1.5; shot a13-members
xdotool key Escape; sleep 0.5
# 5. Quota: a tiny quota makes the commit of an upload from the home page answer 413.
ctl PUT /spaces/$SID "{\"quota\":1000}"
clk 253 283 1.5
rclk 700 446; entry 700 446 4; sleep 1; shot a14-which-space
xdotool key Return; sleep 1.5; shot a15-folder
clk 886 735 4; shot a16-quota
xdotool key Tab Return; sleep 2; shot a17-trash-opened
st "!s.works.some(w=>w.name===\"本地<i>草稿</i>\")" && ok "the refused upload left no empty work" || bad "the refused upload left no empty work"
xdotool key Escape; sleep 0.5
ctl PUT /spaces/$SID "{\"quota\":null}"
# 6. Hostile answers: a folder cycle; the space deleted meanwhile falls back, then is restored.
clk $TAB_SPACE
NOW=$(date -u +%Y-%m-%dT%H:%M:%SZ)
ctl POST /faults "{\"method\":\"GET\",\"path\":\"/spaces/$SID\",\"status\":200,\"times\":40,\"body\":{\"space\":{\"id\":\"$SID\",\"name\":\"<img src=x onerror=alert(1)>环\",\"kind\":\"shared\",\"role\":\"owner\",\"enabled\":true,\"quota\":100,\"used\":97,\"members\":2,\"maxMembers\":2},\"folders\":[{\"id\":\"fa\",\"name\":\"<b>环甲</b>\",\"parentId\":\"fb\",\"updatedAt\":\"$NOW\"},{\"id\":\"fb\",\"name\":\"环乙\",\"parentId\":\"fa\",\"updatedAt\":\"bad\"},{\"id\":\"fc\",\"name\":\"根下\",\"parentId\":null}],\"works\":[{\"id\":\"w1\",\"name\":\"<script>x</script>\",\"folderId\":\"fb\",\"version\":1,\"size\":10,\"updatedAt\":\"bad\"}]}}"
clk $REFRESH 1.5; shot a18-hostile
clk 1190 343 0.3; xdotool type --delay 60 "环"; sleep 0.8; shot a18-hostile-search
clk 700 $(row 1) 1; shot a18-hostile-folder
ctl DELETE /faults
ctl PUT /spaces/$SID "{\"daysAgo\":0}"
stop; start a
clk $NAV_CLOUD 1.5; shot a19-deleted-fallback
clk $NAV_SHARED 1; shot a20-restore-question; xdotool key Return
waitst "space restored" "!s.deletedAt"
shot a21-restored
stop
' 2>&1)
echo "$out" | grep -E "^(ok|FAIL)"
fail=0; grep -q "^FAIL" <<<"$out" && fail=1
echo "screenshots: $shots"
exit $fail
