#!/usr/bin/env bash
# Edits are not lost, in the release build under the real keyboard and mouse (xdotool):
# 1. Continuous typing survives kill -9: a cue is typed into without pause (a key every 35 ms)
#    and the process is killed 8 s in. Each time draft.json must parse and hold every key the
#    page had taken up to 3 s before the kill (the autosave runs at the latest 2 s after the
#    first unsaved change while typing goes on). The page notes the time of each change it takes,
#    so a busy machine on which the page falls behind the keyboard is judged by when the keys
#    reached the page, not by when they were sent. TRIALS (default 5) sets the number of kills.
#    The program runs at a raised priority, as a user's program in front would.
# 2. A draft reopened at once: edited with an undo among the edits, closed, its row clicked as
#    soon as the home page shows (150 long drafts are listed, so the list is still being read
#    again), one more edit: draft.json holds the state before the close plus that edit.
# Clicks go where the page shows the row or field (scripts/walk.sh), once it is there.
set -uo pipefail
cd "$(dirname "$0")/.."
trials=${TRIALS:-5}
out=$(TRIALS=$trials scripts/xrun.sh -t $((60 + trials * 150)) -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  dir=$(node ui/e2e/proc/editorseed.mjs "$data")
  json=$dir/draft.json
  cp "$json" "$VM_XDG/pristine.json"
  maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
  q1in="document.querySelector(\"#cue-list li[data-id=q1] input\")"
  for trial in $(seq "$TRIALS"); do
    cp "$VM_XDG/pristine.json" "$json"
    log=$VM_XDG/keys-$trial.log; : >"$log"
    pageask_reset
    VUZOZ_SELFTEST=$(pageask_config) nice -n -5 ./build/velunmira-cut & pid=$!
    w=$(main_window)
    home_ready
    xdotool windowactivate --sync "$w"
    # The draft row, again while the editor has not taken the screen, then the first cue field
    # (甲乙) until it has the focus.
    for _ in $(seq 20); do click_steady "document.querySelector(\"#draft-rows tr.draft[data-dir\$=seeded]\")"; until_ok 30 maximised && break; done
    editor_ready
    # Every move of the focus from here on, so that a field left while typing says how; the field
    # itself is kept, to tell a field taken from the list from one that only lost the focus.
    ask "(() => { window.focusLog = []; const t0 = Date.now(); const name = (e) => e instanceof Element ? e.tagName.toLowerCase() + (e.id ? \"#\" + e.id : \"\") + (e.closest(\"li\")?.dataset.id ? \"@\" + e.closest(\"li\").dataset.id : \"\") : String(e); for (const k of [\"focusin\", \"focusout\"]) document.addEventListener(k, (e) => window.focusLog.push((Date.now() - t0) + \" \" + k + \" \" + name(e.target) + \" -> \" + name(e.relatedTarget)), true); for (const k of [\"focus\", \"blur\"]) window.addEventListener(k, (e) => { if (e.target === window) window.focusLog.push((Date.now() - t0) + \" window \" + k); }); return true; })()" >/dev/null
    focused=false
    for _ in $(seq 5); do
      xdotool windowactivate --sync "$w"; click_steady "$q1in"
      focused=$(ask_until true "document.hasFocus() && document.activeElement === $q1in && (window.q1field = document.activeElement, true)")
      [ "$focused" = true ] && break
    done
    if [ "$focused" != true ]; then
      echo "trial $trial NO FOCUS: the first cue field never took the focus, clicked where the page shows it 5 times; the focus: $(ask "(document.hasFocus() ? \"\" : \"window without the focus, \") + (document.activeElement?.outerHTML ?? \"\").replace(/\\s+/g, \" \").slice(0, 120) + \"; \" + window.focusLog.join(\", \")")"
      kill -9 $pid; wait $pid 2>/dev/null
      continue
    fi
    xdotool key End
    # Every change the page takes, with its time (the same clock as the kill).
    ask "(() => { const s = window.vm.store; window.taken = []; s.on(() => window.taken.push([Date.now(), s.draft.cues.find((c) => c.id === \"q1\").text.length])); return true; })()" >/dev/null
    node ui/e2e/proc/typer.mjs "$log" 35 & typer=$!
    sleep 8
    # What the page had taken, up to the time of the answer; the kill right after it.
    ask "JSON.stringify({ at: Date.now(), taken: window.taken, focus: (document.hasFocus() ? \"\" : \"window without the focus, \") + (document.activeElement?.outerHTML ?? \"\").replace(/\\s+/g, \" \").slice(0, 120) + (window.q1field.isConnected ? \"\" : \" (the field that had it is no longer in the page)\") + \"; its moves: \" + window.focusLog.join(\", \") })" >"$VM_XDG/taken-$trial.json"
    kill -9 $pid; killed=$(date +%s%3N)
    kill $typer; wait $pid $typer 2>/dev/null
    node -e "
      const fs = require(\"fs\");
      const [json, log, killed, takenFile] = process.argv.slice(1);
      const sent = fs.readFileSync(log, \"utf8\").trim().split(\"\n\").filter(Boolean).map((l) => l.split(\" \").map(Number));
      const by = Number(killed) - 3000;
      let page = { at: 0, taken: [] }, unread = \"\";
      try { page = JSON.parse(fs.readFileSync(takenFile, \"utf8\")); if (!Array.isArray(page.taken)) throw 0; } catch { unread = \" (no record from the page: \" + fs.readFileSync(takenFile, \"utf8\").slice(0, 300) + \")\"; }
      // The keys in the cue (after 甲乙) at the last change the page took by 3 s before the kill.
      const due = Math.max(0, ...page.taken.filter(([t]) => t <= by).map(([, n]) => n - 2));
      const sentBy = sent.filter(([, t]) => t <= by).length;
      let text;
      try { text = JSON.parse(fs.readFileSync(json, \"utf8\")).cues.find((c) => c.id === \"q1\").text; }
      catch (e) { console.log(\"trial '\$trial' unreadable: \" + e.message); process.exit(0); }
      const letters = \"abcdefghijklmnopqrstuvwxyz\";
      // One key more than logged: the typer may be stopped between a key and its log line.
      const typed = Array.from({ length: sent.length + 1 }, (_, i) => letters[i % 26]).join(\"\");
      const kept = text.startsWith(\"甲乙\") ? text.slice(2) : null;
      const ok = kept !== null && typed.startsWith(kept) && kept.length >= due && due > 0;
      const record = unread || page.at >= by ? unread : \" (the page told its changes only up to \" + (by - page.at) + \" ms before that)\";
      console.log(\"trial '\$trial' \" + (ok ? \"kept\" : \"LOST\") + \": \" + (kept === null ? JSON.stringify(text) : kept.length) + \" of \" + sent.length + \" keys on disk, \" + due + \" taken by the page by 3 s before the kill\" + record + \" (\" + sentBy + \" sent by then)\" + (ok ? \"\" : \"; on disk: \" + JSON.stringify(text) + \"; the focus at the kill: \" + page.focus + \"; the page took \" + page.taken.length + \" changes, \" + page.taken.slice(0, 3).map(([t, n]) => (t - Number(killed)) + \" ms: \" + n).join(\", \") + \" …\"));
    " "$json" "$log" "$killed" "$VM_XDG/taken-$trial.json"
  done' 2>/dev/null)
echo "$out" | grep "^trial"
n=$(grep -c "^trial [0-9]* kept" <<<"$out")
fail=0
if [ "$n" = "$trials" ]; then
  echo "  ok   kill -9 while typing: every key the page had by 3 s before the kill on disk ($n of $trials trials)"
else
  echo "  FAIL kill -9 while typing: $n of $trials trials kept the keys"
  echo "$out"
  fail=1
fi

# Each step says when it is reached, so a run that ends early tells where it was.
limit=420
errlog=$(mktemp /tmp/vm-autosave-err.XXXXXX)
out=$(scripts/xrun.sh -t $limit -- bash -c '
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
  echo "step: 150 drafts written"
  q1() { node -e "try { console.log(JSON.parse(require(\"fs\").readFileSync(process.argv[1])).cues.find((c) => c.id === \"q1\").text) } catch { console.log(\"unreadable\") }" "$json"; }
  await() { local want=$1; shift; local got=""; for _ in $(seq 100); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
  q1in="document.querySelector(\"#cue-list li[data-id=q1] input\")"
  row="document.querySelector(\"#draft-rows tr.draft[data-dir\$=seeded]\")"
  # The first cue field, clicked until it has the focus, its caret at the end.
  cue1() { for _ in $(seq 5); do click_steady "$q1in"; [ "$(ask_until true "document.hasFocus() && document.activeElement === $q1in")" = true ] && break; done; xdotool key End; }
  # The draft row, again while the editor has not taken the screen.
  open_row() { for _ in $(seq 20); do click_steady "$row"; until_ok 30 maximised && break; done; }
  pageask_reset
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  echo "step: home page shown"
  xdotool windowactivate --sync "$w"
  open_row
  editor_ready
  echo "step: editor open"
  # Typing, an undo of it, more typing: the undo leaves the draft the list handed over behind.
  cue1
  xdotool type --delay 80 "xy"
  echo "typed $(await 甲乙xy q1)"
  # The undo with the focus on the stage, so that the field shows the undone text.
  click_at "document.getElementById(\"stage\")"
  ask_until true "!document.activeElement?.closest(\"#cue-list\")" >/dev/null
  xdotool key ctrl+z
  echo "undone $(await 甲乙 q1)"
  cue1
  xdotool type --delay 80 "z"
  echo "before close $(await 甲乙z q1)"
  # Closed and opened again at once. Whether the home list was still being read when the page
  # took the click, and when (ms after the home page showed) the click came and the list was read.
  reopen() {
    ask "document.getElementById(\"draft-rows\").addEventListener(\"click\", () => { window.readingAtClick = window.vm.home().reading; window.clickAt = Date.now() }, { capture: true, once: true })" >/dev/null
    # Where the row is the moment the home page shows again, asked before the close so that the
    # answer comes while the list is still being read again; the page shows it at the width of
    # the window left unmaximised.
    ask "(async () => { const at = () => { const e = $row; const r = document.getElementById(\"editor\").hidden && innerWidth < 1600 && e?.getBoundingClientRect(); return r && r.width > 0 ? Math.round(r.left + r.width / 2) + \" \" + Math.round(r.top + r.height / 2) : \"\"; }; for (let i = 0; i < 800 && !at(); i++) await new Promise((r) => setTimeout(r, 10)); window.shownAt = Date.now(); const read = () => { if (!window.vm.home().reading) window.readAt = Date.now(); else if (document.getElementById(\"editor\").hidden) setTimeout(read, 5); }; read(); return at(); })()" >"$VM_XDG/row-point" & asking=$!
    xdotool key --clearmodifiers alt+F4
    wait $asking
    read -r x y <"$VM_XDG/row-point"
    xdotool mousemove --window "$w" "$x" "$y" click 1
    # The click missed (the row was not there): as on the first opening.
    until_ok 30 maximised || open_row
    editor_ready
    ask "window.readingAtClick + \" (clicked \" + (window.clickAt - window.shownAt) + \" ms after the home page showed, \" + (window.readAt ? \"read after \" + (window.readAt - window.shownAt) + \" ms)\" : \"still being read when the editor opened)\")"
  }
  # A machine too busy to click before the list is read makes no case: closed and opened again.
  for attempt in 1 2 3; do
    reading=$(reopen); echo "attempt $attempt: list being read $reading"
    case $reading in true*) break ;; esac
  done
  cue1
  xdotool type --delay 80 "w"
  echo "reopened $(await 甲乙zw q1)"
  close_editor
  quit_home; echo "exit $quit_status"' 2>"$errlog")
status=$?
{ [ "$status" = 124 ] || [ "$status" = 137 ]; } && out+=$'\n'"ran out of its $limit s after: $(grep "^step:" <<<"$out" | tail -n1)"
# What the program and the walk said on stderr, shown when a check of this run fails.
err=$(tail -n 30 "$errlog"); rm -f "$errlog"
grep "^attempt" <<<"$out"
# Taken before outcheck.sh, which starts its own count.
fail_typing=$fail
. scripts/outcheck.sh
check "typed 甲乙xy" "typing in the first cue is saved"
check "undone 甲乙" "Ctrl+Z takes it back on disk"
check "before close 甲乙z" "more typing after the undo is saved"
check "list being read true" "the row is clicked while the home list is still being read again"
check "reopened 甲乙zw" "reopened as soon as the home page shows, one more key: the state before the close plus that key"
check "exit 0" "the program ends with 0"
[ "$fail" = 0 ] || printf 'stderr of the reopening run, last lines:\n%s\n' "$err"
[ "$fail_typing" = 0 ] || fail=1
finish
