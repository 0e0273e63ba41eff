#!/usr/bin/env bash
# A download over a local copy with edits never uploaded, as a user meets it: the release build
# under Xvfb against the stand-in, real mouse and keys from xdotool. A work is downloaded and
# opened from the cloud page (double click), the program quits, and starts again with the clock
# two hours back (faketime). The work is opened again, its name edited, the editor closed:
# "下载" from the row's menu must ask "本地有还没上传的修改" before anything is fetched, and
# "取消" must leave draft.json byte for byte with no download asked of the service. cloud.json
# must keep the MD5 of draft.json as downloaded. The works list also holds local copies whose
# covers have very different shapes, for the screenshots. Screenshots of each step go to $SHOTS
# (a temporary folder unless given).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
command -v faketime >/dev/null || { echo "missing faketime (scripts/setup.sh installs it)" >&2; exit 2; }
shots=${SHOTS:-$(mktemp -d /tmp/vm-clouddown.XXXXXX)}
standin_out=$(mktemp /tmp/vm-standin.XXXXXX)
setsid node_modules/.bin/tsx tools/standin/main.ts --strict --exit-after-idle 60 >"$standin_out" 2>&1 </dev/null &
for _ in $(seq 1 300); do [ -s "$standin_out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$standin_out")") || { cat "$standin_out"; exit 2; }
rm -f "$standin_out"
out=$(ORIGIN=$origin SHOTS=$shots scripts/xrun.sh -t 300 -- bash -c '
. scripts/pageask.sh
. scripts/walk.sh
mkdir -p $VM_XDG/a
node ui/e2e/proc/clouddownseed.mjs $ORIGIN $VM_XDG/a > $VM_XDG/ids.json || { echo "FAIL seed"; exit 1; }
WID=$(node -e "console.log(require(\"$VM_XDG/ids.json\").workId)")
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; }
shot() { import -window root $SHOTS/$1.png; }
# Requests the service got for this work: its download is asked for only when a download runs.
downloads() { curl -sf "$ORIGIN/_standin/requests" | node -e "let d=\"\";process.stdin.on(\"data\",c=>d+=c).on(\"end\",()=>console.log(JSON.parse(d).filter(r=>r.method===\"GET\"&&r.path.split(\"?\")[0].endsWith(\"/works/$WID/download\")).length))"; }
# The local copy of the work: the draft folder whose cloud.json names it.
DIR=""; DOC=""
found() { DIR=$(dirname "$(grep -l "\"workId\":\"$WID\"" $VM_XDG/a/com.velunmira.cut/drafts/*/cloud.json 2>/dev/null | head -n1)"); DOC=$DIR/draft.json; [ -s "$DOC" ]; }
link() { node -e "console.log(JSON.parse(require(\"fs\").readFileSync(\"$DIR/cloud.json\",\"utf8\"))$1)"; }
edited() { grep -qF "\"name\":\"Edited\"" $DOC; }
overwritten() { [ "$(downloads)" = 2 ] && grep -qF "\"name\":\"校对稿\"" $DOC; }
# The editor takes the whole screen.
maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
# What is clicked, found where the page shows it (scripts/walk.sh): the cloud page in the side
# bar, the row of the work, the 下载 of its menu and the buttons of the question.
NAV="document.querySelector(\"[data-nav=cloud]\")"
ROW="[...document.querySelectorAll(\"#cloud-rows tr\")].find((r) => r.dataset.work === \"$WID\")"
DOWN="document.querySelector(\"#row-menu [data-act=down]\")"
button() { echo "[...document.querySelectorAll(\"#cfm-btns button\")].find((b) => b.textContent === \"$1\")"; }
dblclk() { steady_at "$1" && xdotool click --repeat 2 --delay 120 1; }
# 下载 from the row'"'"'s menu, and the question it asks.
download() {
  steady_at "$ROW" && xdotool click 3
  click_steady "$DOWN"
  ask_until 本地有还没上传的修改 "document.getElementById(\"dlg-confirm\").open ? document.getElementById(\"cfm-title\").textContent : \"\""
}
# waitfor WHAT CMD: polls CMD (a shell test) for up to 25 s
waitfor() { for _ in $(seq 1 250); do eval "$2" && { ok "$1"; return 0; }; sleep 0.1; done; bad "$1"; return 1; }
# On a failure, what the program was doing: the page, the window in front, a screenshot and the
# end of the program'"'"'s log (its folder goes with the session).
why() {
  echo "| the page: $(ask "(document.getElementById(\"editor\").hidden ? \"home\" : \"editor\") + \", dialogs open: [\" + [...document.querySelectorAll(\"dialog[open]\")].map((d) => d.id).join(\" \") + \"], focus: \" + document.hasFocus() + \", the editor shown and hidden at (ms): \" + (window.pageLog ?? []).join(\", \")")"
  echo "| the window in front: $(xdotool getactivewindow getwindowname 2>&1) (the program'"'"'s: $w)"
  shot fail-$1; echo "| screenshot: $SHOTS/fail-$1.png"
  echo "| the program'"'"'s log, its end:"; tail -n 40 $VM_XDG/a.log | sed "s/^/|   /"; [ -s $VM_XDG/a.log ] || echo "|   (empty)"
}
# Every showing and hiding of the editor, for why.
pagelog() { ask "(() => { const t0 = Date.now(), ed = document.getElementById(\"editor\"); window.pageLog = []; new MutationObserver(() => window.pageLog.push((Date.now() - t0) + (ed.hidden ? \" home\" : \" editor\"))).observe(ed, { attributes: true, attributeFilter: [\"hidden\"] }); return true; })()" >/dev/null; }
pid=""
start() { # start [COMMAND PREFIX...]: the program answering the page'"'"'s questions, its window active
  pageask_reset
  XDG_DATA_HOME=$VM_XDG/a VUZOZ_API=$ORIGIN/api/cut VM_CONSOLE=1 VUZOZ_SELFTEST=$(pageask_config) "$@" build/velunmira-cut >> $VM_XDG/a.log 2>&1 & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync $w
}
# 1. Downloaded with the true clock: a double click on a work without a local copy fetches it
# and opens it; back on the home page, the window closes and the program ends.
# The cloud page shows once the login is restored.
start; pagelog
click_steady "$NAV"; steady_at "$ROW"; shot 01-cloud
# Again until the download is asked for (a list drawn anew between the two clicks loses them);
# once it is, a second one is refused.
for _ in $(seq 10); do dblclk "$ROW"; until_ok 100 eval "[ \$(downloads) -gt 0 ]" && break; done
waitfor "the work is downloaded" found
until_ok 300 maximised; editor_ready new; shot 02-downloaded-editor
# Each close goes to the program'"'"'s window, in front, with the editor (then the home page) shown.
close() { xdotool windowactivate --sync $w 2>/dev/null; until_ok 100 mainactive; xdotool key alt+F4; }
close; until_ok 100 eval "! maximised" || { bad "the window'"'"'s close takes the editor back to the home page"; why closed; }
home_ready; shot 03-home
close
for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { bad "the program ended with its window"; why ended; kill $pid; }
wait $pid 2>/dev/null
# What decides whether the copy changed is kept: the MD5 of draft.json as downloaded.
[ "$(link .draftMd5)" = "$(md5sum < $DOC | cut -c1-32)" ] && ok "cloud.json keeps the MD5 of draft.json" || bad "cloud.json keeps the MD5 of draft.json"
# 2. Started again with the clock two hours back: opened from the cloud page (the copy is up to
# date), its name edited, the editor closed.
start env DONT_FAKE_MONOTONIC=1 faketime -f -2h
click_steady "$NAV"; steady_at "$ROW"; shot 04-cloud-clock-back
for _ in $(seq 10); do dblclk "$ROW"; until_ok 150 maximised && break; done
editor_ready new; shot 05-editor
until_ok 3 eval "click_steady \"document.getElementById(\\\"draft-name\\\")\" && [ \"\$(ask_until draft-name document.activeElement.id)\" = draft-name ]"
xdotool key ctrl+a; xdotool type --delay 60 "Edited"; xdotool key Return
ask_until Edited "window.vm.store.draft.name" >/dev/null
shot 06-edited
# The window'"'"'s close (Alt+F4 here) takes the editor back to the home page.
close; until_ok 100 eval "! maximised"; home_ready; shot 07-closed
waitfor "the edit is on disk" edited
# The edit was stamped with the clock set back: earlier than the download it follows.
[ "$(node -e "console.log(JSON.parse(require(\"fs\").readFileSync(\"$DOC\",\"utf8\")).updatedAt < $(link .syncedAt))")" = true ] \
  && ok "the edit is stamped before the download" || bad "the edit is stamped before the download"
before=$(md5sum < $DOC)
[ "$(download)" = 本地有还没上传的修改 ] && [ "$(downloads)" = 1 ] && ok "下载 asks 本地有还没上传的修改 before fetching" || bad "下载 asks 本地有还没上传的修改 before fetching"
shot 09-question
# What the answer starts, the page says as soon as the question closes.
click_steady "$(button 取消)"; no_dialog; said=$(ask "document.getElementById(\"cloud-msg\").textContent"); shot 10-cancelled
after=$(md5sum < $DOC)
[ "$before" = "$after" ] && ok "draft.json byte for byte after 取消" || bad "draft.json byte for byte after 取消"
[ "$(downloads)" = 1 ] && [[ $said != *已加入下载* ]] && ok "no download asked of the service" || bad "no download asked of the service: $said"
grep -q "云端原文" $DOC && edited && ok "the edited local copy is kept" || bad "the edited local copy is kept"
# The same steps with the other answer: the question was there to answer, and 覆盖本地修改 does
# download over the edits (so the clicks above did land on the question).
download >/dev/null; shot 11-question-again
click_steady "$(button 覆盖本地修改)"
waitfor "覆盖本地修改 downloads" overwritten
shot 12-overwritten
kill $pid 2>/dev/null; wait $pid 2>/dev/null
' 2>&1)
echo "$out" | grep -E "^(ok|FAIL|\| )"
fail=0; grep -q "^FAIL" <<<"$out" && fail=1
grep -q "^ok" <<<"$out" || fail=1
echo "screenshots: $shots"
exit $fail
