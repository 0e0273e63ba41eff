#!/usr/bin/env bash
# Continuous typing survives kill -9: in the release build a cue is typed into without pause (a
# key every 35 ms) and the process is killed 8 s in. Each time draft.json must parse and hold
# every key sent up to 3 s before the kill (the autosave runs at the latest 2 s after the first
# unsaved change while typing goes on). TRIALS (default 5) sets the number of kills.
# The program runs at a raised priority: a key can only be saved once the page has it, and on a
# machine whose every core is busy the page would otherwise fall seconds behind the keyboard,
# which is what this check would then measure instead of the autosave.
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
if [ "$n" = "$trials" ]; then
  echo "  ok   kill -9 while typing: every key sent by 3 s before the kill on disk ($n of $trials trials)"
  exit 0
fi
echo "  FAIL kill -9 while typing: $n of $trials trials kept the keys"
echo "$out"
exit 1
