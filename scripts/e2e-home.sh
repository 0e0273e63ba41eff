#!/usr/bin/env bash
# The home page as a user drives it: the release build under Xvfb on a seeded data folder,
# real mouse and keys from xdotool, the draft folders and folders.json checked on disk after
# every step. Screenshots of each step go to $SHOTS (a temporary folder unless given).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
shots=${SHOTS:-$(mktemp -d /tmp/vm-home.XXXXXX)}
out=$(SHOTS=$shots scripts/xrun.sh -t 300 -- bash -c '
. scripts/pageask.sh
. scripts/walk.sh
data=$VM_XDG/data; app=$data/com.velunmira.cut; root=$app/drafts
node ui/e2e/proc/homeseed.mjs "$data" user
pageask_reset
VM_CONSOLE=1 VUZOZ_SELFTEST=$(pageask_config) build/velunmira-cut > $VM_XDG/out.log 2>&1 & pid=$!
w=$(main_window)
sleep 3
xdotool windowactivate --sync $w
at() { xdotool mousemove --window $w $1 $2; }
clk() { at $1 $2; xdotool click 1; sleep ${3:-1}; }
rclk() { at $1 $2; xdotool click 3; sleep 1.2; }
# menu entry n (1-based) of a menu opened at x y
entry() { clk $(($1 + 40)) $(($2 + 21 + ($3 - 1) * 34)); }
shot() { sleep 0.5; import -window root $SHOTS/$1.png; }
row() { echo $((305 + ($1 - 1) * 57)); }
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; }
waitfor() { local what=$1; shift; for _ in $(seq 1 100); do if eval "$@"; then ok "$what"; return 0; fi; sleep 0.1; done; bad "$what"; }
fj() { node -e "const t=JSON.parse(require('"'"'fs'"'"').readFileSync('"'"'$root/folders.json'"'"','"'"'utf8'"'"'));$1"; }
nameof() { node -e "console.log(JSON.parse(require('"'"'fs'"'"').readFileSync('"'"'$root/$1/draft.json'"'"','"'"'utf8'"'"')).name)"; }

shot 01-start
[ -e $root/t-old ] && bad "31-day trash kept" || ok "31-day trash purged at start"
# trash: restore the 29.5-day draft into its folder
clk 1102 216; shot 02-trash
rclk 364 $(row 1); shot 03-trashmenu
entry 364 $(row 1) 1
waitfor "restored" '"'"'[ ! -e $root/t-recent/trash.json ]'"'"'
waitfor "restored into its folder" '"'"'[ "$(fj "console.log(t.at[\"t-recent\"])")" = f1 ]'"'"'
clk 1102 216
# search as typed
clk 923 216; xdotool type --delay 80 "集"; shot 04-search
xdotool key ctrl+a BackSpace; sleep 0.5
# new folder
clk 1039 216; xdotool type --delay 50 "NewBox"; xdotool key Return
waitfor "folder made" '"'"'fj "process.exit(t.folders.some(f=>f.name===\"NewBox\")?0:1)"'"'"'
shot 05-mkdir
# rows now: 文件夹一, NewBox, 第一集, 第二集, markup
rclk 364 $(row 2); entry 364 $(row 2) 1; sleep 0.5
xdotool type --delay 50 "Renamed"; xdotool key Return
waitfor "folder renamed" '"'"'fj "process.exit(t.folders.some(f=>f.name===\"Renamed\")?0:1)"'"'"'
shot 06-renamed
# move 第一集 into Renamed through the picker
rclk 364 $(row 3); entry 364 $(row 3) 3; shot 07-picker
clk 588 279; clk 675 597
waitfor "draft moved into the folder" '"'"'[ "$(fj "const id=t.folders.find(f=>f.name===\"Renamed\").id;console.log(t.at.d1===id)")" = true ]'"'"'
clk 364 $(row 2); shot 08-inside
clk 297 216; shot 09-root
# Enter in a delete question keeps the folder; Shift+Tab to 确认删除 and Enter deletes it.
rclk 364 $(row 2); entry 364 $(row 2) 3; sleep 0.5; shot 10-delq; xdotool key Return; sleep 1.5
fj "process.exit(t.folders.some(f=>f.name===\"Renamed\")?0:1)" && ok "Enter in the delete question keeps the folder" || bad "Enter deleted the folder"
rclk 364 $(row 2); entry 364 $(row 2) 3; sleep 0.5; xdotool key shift+Tab Return
waitfor "folder deleted, its draft back at the root" '"'"'fj "process.exit(!t.folders.some(f=>f.name===\"Renamed\") && !(\"d1\" in t.at)?0:1)"'"'"'
# rows: 文件夹一, 第一集, 第二集, markup
rclk 364 $(row 3); entry 364 $(row 3) 1
waitfor "duplicate on disk" '"'"'grep -l "\"第二集 副本\"" $root/*/draft.json >/dev/null 2>&1'"'"'
sleep 1
# rows: 文件夹一, 第二集 副本, 第一集, 第二集, markup
rclk 364 $(row 4); entry 364 $(row 4) 2; sleep 0.5
xdotool type --delay 50 "Ep2"; xdotool key Return
waitfor "renamed on disk" '"'"'[ "$(nameof d2)" = Ep2 ]'"'"'
before=$(md5sum < $root/d2/draft.json); sleep 1.5
[ "$(md5sum < $root/d2/draft.json)" = "$before" ] && ok "one write: draft.json unchanged after the redraw" || bad "rewritten after Enter"
shot 11-renamed
# With the cloud pages wired, "上传云空间" comes before "删除".
rclk 364 $(row 5); entry 364 $(row 5) 5; sleep 0.5; shot 12-delq; xdotool key Return; sleep 1.5
[ -e $root/d3/trash.json ] && bad "Enter trashed the draft" || ok "Enter in the delete question keeps the draft"
rclk 364 $(row 5); entry 364 $(row 5) 5; sleep 0.5; xdotool key shift+Tab Return
waitfor "markup draft trashed" '"'"'[ -e $root/d3/trash.json ]'"'"'
# Two quick clicks on 开始创作 inside a folder, five rounds: each makes two drafts, both filed
# there, and folders.json stays whole.
infolder() { fj "const fs=require('"'"'fs'"'"');console.log(Object.entries(t.at).filter(([k,v])=>v===\"f1\"&&k!==\"t-recent\"&&fs.existsSync('"'"'$root/'"'"'+k+'"'"'/draft.json'"'"')).length)" 2>&1; }
small() { eval "$(xdotool getwindowgeometry --shell $w)"; [ "$WIDTH" -lt 1600 ]; }
# The folder the page shows (its last crumb): the clicks go in only once it is open.
CRUMB="document.querySelector(\"#home-crumbs .crumb.last\")?.dataset.lgo ?? \"-\""
for round in 1 2 3 4 5; do
  for _ in 1 2 3; do clk 364 $(row 1); [ "$(ask_until f1 "$CRUMB")" = f1 ] && break; done
  at 700 100; xdotool click --repeat 2 --delay 5 1
  for _ in $(seq 300); do [ "$(infolder)" = $((round * 2)) ] && break; sleep 0.1; done
  echo "double click $round: $(infolder) in the folder"
  for _ in $(seq 50); do small || break; sleep 0.1; done
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 100); do small && break; sleep 0.1; done
  sleep 1; clk 297 216
  ask_until "" "$CRUMB" >/dev/null
done
shot 13-double
echo "home errors $(grep -c "CONSOLE ERROR home:" $VM_XDG/out.log)"
clk 700 100
today="$(date +%-m)月$(date +%-d)日"
waitfor "new draft named $today" '"'"'grep -l "\"name\":\"$today\"" $root/*/draft.json >/dev/null 2>&1'"'"'
[ "$(xdotool getwindowname $w)" = "Velunmira剪辑" ] && ok "title untouched by the markup name" || bad "title $(xdotool getwindowname $w)"
shot 13-end
kill $pid; wait $pid 2>/dev/null

# A damaged folders.json: browse, act, open; its bytes stay.
printf '"'"'{"folders": [{"id": "f1", "name": "文件夹一"'"'"' > $root/folders.json
sum=$(md5sum < $root/folders.json)
VM_CONSOLE=1 build/velunmira-cut > $VM_XDG/out2.log 2>&1 & pid=$!
w=$(main_window)
sleep 3
xdotool windowactivate --sync $w
shot 14-damaged
clk 923 216; xdotool type --delay 80 "E"; sleep 0.5; xdotool key ctrl+a BackSpace; sleep 0.5
clk 1102 216; clk 1102 216
drow() { echo $((305 + 29 + ($1 - 1) * 57)); }
rclk 364 $(drow 2); entry 364 $(drow 2) 3; sleep 0.5; shot 15-picker; clk 675 597
clk 1039 216; xdotool type --delay 50 "X"; xdotool key Return; sleep 1; shot 16-ask
xdotool key Escape; sleep 0.5; shot 17-after-ask; xdotool key Escape; sleep 0.5
clk 364 $(drow 1); sleep 1; shot 18-opened
[ "$(md5sum < $root/folders.json)" = "$sum" ] && ok "damaged folders.json byte-identical" || bad "folders.json changed"
kill $pid
' 2>&1)
grep -E "^(ok|FAIL) " <<<"$out" | sed 's/^/  /'
echo "  screenshots in $shots"
for round in 1 2 3 4 5; do
  grep -q "^double click $round: $((round * 2)) in the folder" <<<"$out" \
    && echo "  ok   two quick clicks on 开始创作 in a folder, round $round: both drafts filed, folders.json whole" \
    || { echo "  FAIL two quick clicks on 开始创作 in a folder, round $round: $(grep "^double click $round" <<<"$out")"; failed=1; }
done
grep -q "^home errors 0" <<<"$out" && echo "  ok   no write of those failed" \
  || { echo "  FAIL a home action failed: $(grep "^home errors" <<<"$out")"; failed=1; }
grep -q "^ok   damaged folders.json byte-identical" <<<"$out" && ! grep -q "^FAIL" <<<"$out" && [ -z "${failed:-}" ]
