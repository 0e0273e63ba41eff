#!/usr/bin/env bash
# Process-level checks: window and exit codes of the real program under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
ok() { echo "  ok   $*"; }
bad() { echo "  FAIL $*"; fail=1; }

# The release build shows its embedded page in one window of the configured size, and a close
# request through the window manager ends the process with status 0.
out=$(scripts/xrun.sh -t 60 -- bash -c '
  ulimit -Sn 256
  ./build/velunmira-cut & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  sleep 3
  echo "nofile $(awk "/^Max open files/ {print \$4, \$5}" /proc/$pid/limits) hard $(ulimit -Hn)"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  echo "geometry ${WIDTH}x${HEIGHT}"
  echo "title $(xdotool getwindowname "$w")"
  import -window root "${SHOT:-/tmp/vm-release.png}"
  xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>/dev/null)
grep -q "geometry 1180x760" <<<"$out" && ok "window 1180x760" || bad "window size: $out"
grep -q "title Velunmira剪辑" <<<"$out" && ok "window title" || bad "title: $out"
grep -q "exit 0" <<<"$out" && ok "close request ends with 0" || bad "close: $out"
# ffmpeg inherits the limit: an export of many clips holds a file per clip.
read -r _ soft hard _ hardshell < <(grep "^nofile" <<<"$out")
[ "$hardshell" = unlimited ] && hardshell=0
want=$(( hardshell == 0 || hardshell > 65536 ? 65536 : hardshell ))
[ "$soft" = "$want" ] && ok "open-file limit raised from 256 to $soft" || bad "open-file limit: $(grep nofile <<<"$out")"

# A second start on the same data folder hands over: the running window comes to the front (out of
# the task bar), the second process ends (20 s at most) and changes no file of the data folder, a
# copy the first is making included; a start on a data folder of its own runs beside the first.
out=$(scripts/xrun.sh -t 120 -- bash -c '
  . scripts/walk.sh
  app=$XDG_DATA_HOME/com.velunmira.cut; mkdir -p "$app/drafts/a"
  printf "{\"id\":\"a\",\"name\":\"甲\",\"createdAt\":1,\"updatedAt\":1}" >"$app/drafts/a/draft.json"
  printf "{\"folders\":[{\"id\":\"f\",\"name\":\"夹\",\"parentId\":null,\"createdAt\":1}],\"at\":{\"a\":\"f\"}}" \
    >"$app/drafts/folders.json"
  snap() { (cd "$app" && find . -path ./webkit -prune -o -print0 | sort -z | xargs -0 ls -ld --time-style=+%s.%N); }
  shown() { [ "$(xdotool search --onlyvisible --name "^Velunmira剪辑\$" 2>/dev/null | wc -l)" = "$1" ]; }
  ./build/velunmira-cut & first=$!
  w=$(xdotool search --sync --onlyvisible --name "^Velunmira剪辑\$" | head -n1)
  # As a copy of the running program would be, half made: not the second start'"'"'s to remove.
  mkdir -p "$app/drafts/.b.copying" && echo "{}" >"$app/drafts/.b.copying/draft.json"
  before=$(snap)
  xdotool windowminimize --sync "$w"
  until_ok 100 shown 0 && echo "first minimized"
  t0=$(date +%s%N)
  timeout 20 ./build/velunmira-cut; code=$?
  echo "second start ended with $code after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  until_ok 100 mainactive && echo "first window in front"
  shown 1 && echo "one window shown"
  [ "$(snap)" = "$before" ] && echo "data folder unchanged"
  kill -0 $first && echo "first still running"
  XDG_DATA_HOME=$VM_XDG/other ./build/velunmira-cut & other=$!
  until_ok 300 shown 2 && echo "another data folder runs beside it"
  kill $other $first; wait' 2>/dev/null)
grep -q "second start ended with 0 after" <<<"$out" && ok "a second start ends ($(grep -o "after .* ms" <<<"$out"))" \
  || bad "second start: $out"
grep -q "first minimized" <<<"$out" && grep -q "first window in front" <<<"$out" \
  && grep -q "one window shown" <<<"$out" \
  && grep -q "first still running" <<<"$out" && ok "one window, the first brought to the front" || bad "handover: $out"
grep -q "data folder unchanged" <<<"$out" && ok "the second start changes no file" || bad "data folder changed: $out"
grep -q "another data folder runs beside it" <<<"$out" && ok "a data folder of its own runs side by side" \
  || bad "side by side: $out"

. scripts/devserver.sh

run_mode() {
  local mode=$1; shift
  VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/lifecycle.html?mode=$mode" \
    scripts/xrun.sh -t 60 -- env "$@" build-dev/velunmira-cut 2>&1
}
run_mode exit3 >/dev/null; code=$?
[ "$code" = 3 ] && ok "exit_app 3 ends with 3" || bad "exit_app 3 ended with $code"
run_mode close >/dev/null; code=$?
[ "$code" = 0 ] && ok "page close ends with 0" || bad "page close ended with $code"
log=$(run_mode close-prevented); code=$?
if [ "$code" = 0 ] && grep -q "still alive after refused close (asked 1)" <<<"$log"; then
  ok "page decides on the close request"
else
  bad "close-prevented: exit $code; $log"
fi
cfg=$(mktemp); printf '{"suite":"ui"}' >"$cfg"
log=$(run_mode selftest VUZOZ_SELFTEST="$cfg"); code=$?
rm -f "$cfg"
grep -q 'selftest_config "{\\"suite\\":\\"ui\\"}"' <<<"$log" && [ "$code" = 0 ] \
  && ok "selftest_config reads the named file" || bad "selftest: exit $code; $log"
# Native dialogs answer the page: yes, no, a cancelled open, a save with a typed name.
log=$(VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/lifecycle.html?mode=dialogs" \
  scripts/xrun.sh -t 90 -- bash -c '
  build-dev/velunmira-cut & pid=$!
  answer() { w=$(xdotool search --sync --name "^$1\$" | head -n1); sleep 0.5;
             xdotool windowactivate --sync "$w" key $2; sleep 0.5; }
  # Enter takes the safe default (no); the yes button is the last one, reached with Tab.
  answer vm-ask "Tab Return"
  answer vm-ask Return
  answer vm-open Escape
  answer vm-save Return
  wait $pid' 2>&1)
grep -q 'E2E dialogs {"yes":true,"no":false,"opened":null,"saved":"/tmp/vm-save-target.txt","videos":true}' <<<"$log" \
  && ok "dialogs answer the page" || bad "dialogs: $(grep -E 'E2E|CONSOLE' <<<"$log")"

exit $fail
