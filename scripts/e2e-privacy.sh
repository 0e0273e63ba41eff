#!/usr/bin/env bash
# Privacy consent and policy viewer under real input: a desktop start asks nothing and writes
# nothing; on a page forced to the tablet layout Escape keeps the consent dialog, "同意" writes
# privacy.json and "不同意" ends the process with 0; the policy from a hostile page keeps text
# only, and with the server gone the offline text names the address tried.
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
ok() { echo "  ok   $*"; }
bad() { echo "  FAIL $*"; fail=1; }
shots=${SHOTS:-$(mktemp -d /tmp/vm-privacy.XXXXXX)}

# The release build on a desktop: no dialog, no file.
out=$(scripts/xrun.sh -t 60 -- bash -c '
  . scripts/walk.sh
  ./build/velunmira-cut & pid=$!
  main_window >/dev/null
  sleep 3
  import -window root "'"$shots"'/desktop.png"
  ls -a "$VM_XDG/data/com.velunmira.cut"
  kill $pid' 2>/dev/null)
grep -q "drafts" <<<"$out" && ! grep -q "privacy.json" <<<"$out" && ok "desktop start writes no privacy.json" \
  || bad "desktop start: $out"

. scripts/devserver.sh

# Drives one consent run: Escape twice, then a real click on the button the page names.
consent() {
  local mode=$1
  VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/privacy.html?mode=$mode" \
    scripts/xrun.sh -t 90 -- bash -c '
    . scripts/walk.sh
    out=$VM_XDG/page.log
    build-dev/velunmira-cut >"$out" 2>&1 & pid=$!
    w=$(main_window)
    for _ in $(seq 1 300); do grep -q "E2E ready" "$out" && break; sleep 0.1; done
    read -r bx by < <(grep -o "E2E ready [a-z]* [0-9]* [0-9]*" "$out" | head -n1 | cut -d" " -f4,5)
    xdotool windowactivate --sync "$w"
    sleep 0.3
    xdotool key Escape; sleep 0.3; xdotool key Escape; sleep 0.5
    import -window root "'"$shots"'/consent-'"$mode"'.png"
    xdotool mousemove --window "$w" "$bx" "$by" click 1
    wait $pid; code=$?
    cat "$out"
    echo "exit $code"
    ls -a "$VM_XDG/data/com.velunmira.cut" 2>/dev/null' 2>&1
}

out=$(consent agree)
grep -q "E2E PASS agree" <<<"$out" && grep -q "exit 0" <<<"$out" && ok "Escape keeps the dialog; 同意 writes privacy.json" \
  || bad "agree: $(grep -E 'E2E|exit' <<<"$out")"

out=$(consent decline)
if grep -q "exit 0" <<<"$out" && ! grep -q "E2E DONE" <<<"$out" && ! grep -q "privacy.json" <<<"$out" \
  && grep -q "E2E ready decline" <<<"$out"; then
  ok "不同意 ends the process with 0 and writes nothing"
else
  bad "decline: $(grep -E 'E2E|exit|privacy' <<<"$out")"
fi

# The policy from the stand-in: its hostile page, then its page without main, then nothing
# listening at that address.
sout=$(mktemp /tmp/vm-standin.XXXXXX)
# Its own process group, so stopping it stops the runner's child too; it ends by itself when idle.
setsid node_modules/.bin/tsx tools/standin/main.ts --strict --exit-after-idle 120 >"$sout" 2>&1 </dev/null &
standin=$!
for _ in $(seq 1 100); do [ -s "$sout" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$sout")")
curl -s -X PUT -H 'Content-Type: application/json' -d '{"variant":"hostile"}' "$origin/_standin/privacy" >/dev/null
out=$(VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/privacy.html?mode=policy" \
  scripts/xrun.sh -t 90 -- env VUZOZ_API="$origin/api/cut" bash -c '
  . scripts/walk.sh
  out=$VM_XDG/page.log; app=$VM_XDG/data/com.velunmira.cut
  build-dev/velunmira-cut >"$out" 2>&1 & pid=$!
  main_window >/dev/null
  for _ in $(seq 1 300); do grep -q "E2E ready shown" "$out" && break; sleep 0.1; done
  sleep 0.5; import -window root "'"$shots"'/policy.png"
  curl -s -X PUT -H "Content-Type: application/json" -d "{\"variant\":\"nomain\"}" "'"$origin"'/_standin/privacy" >/dev/null
  mkdir -p "$app" && touch "$app/nomain"
  for _ in $(seq 1 300); do grep -q "E2E ready nomain" "$out" && break; sleep 0.1; done
  kill -- -'"$standin"'
  for _ in $(seq 1 50); do curl -s -o /dev/null "'"$origin"'/" || break; sleep 0.1; done
  touch "$app/server-stopped"
  for _ in $(seq 1 300); do grep -q "E2E ready offline" "$out" && break; sleep 0.1; done
  sleep 0.5; import -window root "'"$shots"'/policy-offline.png"
  wait $pid; echo "exit $?"; cat "$out"' 2>&1)
kill -- -"$standin" 2>/dev/null
rm -f "$sout"
grep -q "E2E PASS policy" <<<"$out" && grep -q "exit 0" <<<"$out" \
  && ok "stand-in's hostile policy keeps text only; without main or server the offline text names the address" \
  || bad "policy: $(grep -E 'E2E|exit' <<<"$out")"

echo "  screenshots in $shots"
exit $fail
