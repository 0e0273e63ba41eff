#!/usr/bin/env bash
# Edits are not lost, in the release build under the real keyboard and mouse (xdotool):
# 1. Continuous typing survives kill -9: a cue is typed into without pause (a key every 35 ms)
#    and the process is killed 8 s in. Each time draft.json must parse and hold every key sent
#    up to 3 s before the kill (the autosave runs at the latest 2 s after the first unsaved
#    change while typing goes on). TRIALS (default 5) sets the number of kills.
#    The program runs at a raised priority: a key can only be saved once the page has it, and on
#    a machine whose every core is busy the page would otherwise fall seconds behind the
#    keyboard, which is what this check would then measure instead of the autosave.
# 2. A draft reopened at once: edited with an undo among the edits, closed, its row clicked
#    300 ms after the home page shows (150 long drafts are listed, so the list is still being
#    read again), one more edit: draft.json holds the state before the close plus that edit.
set -uo pipefail
cd "$(dirname "$0")/.."
trials=${TRIALS:-5}
out=$(TRIALS=$trials scripts/xrun.sh -t $((40 + trials * 30)) -- bash -c '
  data=$XDG_DATA_HOME
  dir=$(node ui/e2e/proc/editorseed.mjs "$data")
  json=$dir/draft.json
  cp "$json" "$VM_XDG/pristine.json"
  for trial in $(seq "$TRIALS"); do
    cp "$VM_XDG/pristine.json" "$json"
    log=$VM_XDG/keys-$trial.log; : >"$log"
    nice -n -5 ./build/velunmira-cut & pid=$!
    w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
    sleep 2.5
    xdotool windowactivate --sync "$w"
    # The draft row (again while the editor has not taken the screen: the list may not have been
    # drawn yet), then the first cue field (甲乙) once it has.
    for i in $(seq 60); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -ge 1500 ] && break
      case $i in 1|15|30|45) xdotool mousemove --window "$w" 400 286 click 1 ;; esac
      sleep 0.25
    done
    sleep 1.5
    xdotool mousemove 250 212 click 1
    sleep 0.3
    xdotool key End
    sleep 0.3
    node ui/e2e/proc/typer.mjs "$log" 35 & typer=$!
    sleep 8
    kill -9 $pid; killed=$(date +%s%3N)
    kill $typer; wait $pid $typer 2>/dev/null
    node -e "
      const fs = require(\"fs\");
      const [json, log, killed] = process.argv.slice(1);
      const sent = fs.readFileSync(log, \"utf8\").trim().split(\"\n\").filter(Boolean).map((l) => l.split(\" \").map(Number));
      const due = sent.filter(([, t]) => t <= Number(killed) - 3000).length;
      let text;
      try { text = JSON.parse(fs.readFileSync(json, \"utf8\")).cues.find((c) => c.id === \"q1\").text; }
      catch (e) { console.log(\"trial '\$trial' unreadable: \" + e.message); process.exit(0); }
      const letters = \"abcdefghijklmnopqrstuvwxyz\";
      // One key more than logged: the typer may be stopped between a key and its log line.
      const typed = Array.from({ length: sent.length + 1 }, (_, i) => letters[i % 26]).join(\"\");
      const kept = text.startsWith(\"甲乙\") ? text.slice(2) : null;
      const ok = kept !== null && typed.startsWith(kept) && kept.length >= due && due > 0;
      console.log(\"trial '\$trial' \" + (ok ? \"kept\" : \"LOST\") + \": \" + (kept === null ? JSON.stringify(text) : kept.length) + \" of \" + sent.length + \" keys on disk, \" + due + \" sent by 3 s before the kill\" + (ok ? \"\" : \"; on disk: \" + JSON.stringify(text)));
    " "$json" "$log" "$killed"
  done' 2>/dev/null)
echo "$out" | grep "^trial"
n=$(grep -c "^trial [0-9]* kept" <<<"$out")
fail=0
if [ "$n" = "$trials" ]; then
  echo "  ok   kill -9 while typing: every key sent by 3 s before the kill on disk ($n of $trials trials)"
else
  echo "  FAIL kill -9 while typing: $n of $trials trials kept the keys"
  echo "$out"
  fail=1
fi

out=$(scripts/xrun.sh -t 150 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  dir=$(node ui/e2e/proc/editorseed.mjs "$data")
  json=$dir/draft.json
  # 150 older drafts of 3,000 cues each (films of two hours), below the seeded one: reading
  # them again takes the page about a second.
  node -e "
    const fs = require(\"fs\"), path = require(\"path\");
    const root = path.dirname(process.argv[1]);
    const cues = Array.from({ length: 3000 }, (_, i) => ({ id: \"c\" + i, start: i * 2, end: i * 2 + 1.5, text: \"第 \" + i + \" 句字幕，长短和真的差不多。\" }));
    for (let i = 0; i < 150; i++) {
      const id = \"other-\" + i, t = Date.now() - 3600000 - i * 60000;
      fs.mkdirSync(path.join(root, id));
      fs.writeFileSync(path.join(root, id, \"draft.json\"), JSON.stringify({ schema: 1, id, name: \"草稿 \" + i, createdAt: t, updatedAt: t, cues }));
    }" "$dir"
  q1() { node -e "try { console.log(JSON.parse(require(\"fs\").readFileSync(process.argv[1])).cues.find((c) => c.id === \"q1\").text) } catch { console.log(\"unreadable\") }" "$json"; }
  await() { local want=$1; shift; local got=""; for _ in $(seq 100); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
  cue1() { xdotool mousemove 250 212 click 1; sleep 0.3; xdotool key End; sleep 0.2; }
  pageask_reset
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  home_ready
  xdotool windowactivate --sync "$w"
  for _ in $(seq 20); do xdotool mousemove --window "$w" 400 286 click 1; until_ok 30 maximised && break; done
  editor_ready
  # Typing, an undo of it, more typing: the undo leaves the draft the list handed over behind.
  cue1
  xdotool type --delay 80 "xy"
  echo "typed $(await 甲乙xy q1)"
  # The undo with the focus on the stage, so that the field shows the undone text.
  xdotool mousemove 800 350 click 1; sleep 0.3
  xdotool key ctrl+z
  echo "undone $(await 甲乙 q1)"
  cue1
  xdotool type --delay 80 "z"
  echo "before close $(await 甲乙z q1)"
  # Whether the home list was still being read when the page took the click.
  ask "document.getElementById(\"draft-rows\").addEventListener(\"click\", () => { window.readingAtClick = window.vm.home().reading }, { capture: true, once: true })" >/dev/null
  xdotool key --clearmodifiers alt+F4
  until_ok 100 eval "! maximised"
  sleep 0.3
  for _ in $(seq 20); do xdotool mousemove --window "$w" 400 286 click 1; until_ok 30 maximised && break; done
  editor_ready
  echo "list being read $(ask "window.readingAtClick")"
  cue1
  xdotool type --delay 80 "w"
  echo "reopened $(await 甲乙zw q1)"
  xdotool key --clearmodifiers alt+F4; until_ok 100 eval "! maximised"; home_ready
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
# Taken before outcheck.sh, which starts its own count.
fail_typing=$fail
. scripts/outcheck.sh
check "typed 甲乙xy" "typing in the first cue is saved"
check "undone 甲乙" "Ctrl+Z takes it back on disk"
check "before close 甲乙z" "more typing after the undo is saved"
check "list being read true" "the row is clicked while the home list is still being read again"
check "reopened 甲乙zw" "reopened 300 ms after the home page shows, one more key: the state before the close plus that key"
check "exit 0" "the program ends with 0"
[ "$fail_typing" = 0 ] || fail=1
finish
