#!/usr/bin/env bash
# Process-level checks of the host's edge: exit_app with many jobs in flight always ends with
# the asked code; no ffmpeg outlives a killed host; a page from another address gets 403.
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
ok() { echo "  ok   $*"; }
bad() { echo "  FAIL $*"; fail=1; }

# The dev server on 127.0.0.1, so that the same pages are reachable as localhost (admitted) and
# as 127.0.0.1 (another origin).
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
node node_modules/vite/bin/vite.js --host 127.0.0.1 --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
# A server that accepts connections and never answers: transfers that stay in flight.
hang_log=$(mktemp)
node -e "const s=require('net').createServer(()=>{});s.listen(0,'127.0.0.1',()=>console.log(s.address().port))" >"$hang_log" &
hang=$!
work=$(mktemp -d /tmp/vm-edge.XXXXXX)
trap 'kill $vite $hang 2>/dev/null; rm -rf "$work" "$hang_log"' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && [ -s "$hang_log" ] && break; sleep 0.2; done
truncate -s 1T "$work/huge.bin"
enc() { node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$1"; }
page="e2e/proc/edge.html"
base="http://localhost:$port/$page"

# exit_app(7) with 50 jobs in flight, 20 times in one X session: every run ends with 7.
url="$base?mode=exit7&sparse=$(enc "$work/huge.bin")&hang=$(enc "http://127.0.0.1:$(head -n1 "$hang_log")/")&marker=vm-edge-exit-$$"
codes=$(VM_DEV_URL="$url" scripts/xrun.sh -t 300 -- bash -c '
  for i in $(seq 1 20); do timeout 60 build-dev/velunmira-cut >/dev/null 2>&1; printf "%s " $?; done' 2>/dev/null)
sevens=$(tr ' ' '\n' <<<"$codes" | grep -c '^7$')
[ "$sevens" = 20 ] && ok "exit_app(7) with 50 jobs in flight: 7 in 20 of 20 runs" \
  || bad "exit_app(7) with 50 jobs in flight: codes $codes"
left=$(pgrep -f "comment=vm-edge-exit-$$" | wc -l)
if [ "$left" = 0 ]; then ok "no ffmpeg left after those exits"; else
  bad "$left ffmpeg left after exit_app"
  for p in $(pgrep -f "comment=vm-edge-exit-$$"); do kill -KILL "$p"; done
fi

# A killed host takes its ffmpeg runs with it.
marker="vm-edge-kill-$$"
# Counted by ffmpeg's own command line: only the runs carry "comment=<marker>".
out=$(MARK="comment=$marker" VM_CONSOLE=1 VM_DEV_URL="$base?mode=orphans&marker=$marker" \
  scripts/xrun.sh -t 90 -- bash -c '
  build-dev/velunmira-cut >"$VM_XDG/log" 2>&1 & pid=$!
  for _ in $(seq 1 300); do grep -q "E2E runs started" "$VM_XDG/log" && break; sleep 0.1; done
  echo "running $(pgrep -f "$MARK" | wc -l)"
  kill -9 $pid; wait $pid 2>/dev/null
  for _ in $(seq 1 50); do [ "$(pgrep -f "$MARK" | wc -l)" = 0 ] && break; sleep 0.1; done
  echo "left $(pgrep -f "$MARK" | wc -l)"' 2>/dev/null)
if grep -q "running [1-9]" <<<"$out" && grep -q "left 0" <<<"$out"; then
  ok "no ffmpeg left after the host is killed"
else
  bad "ffmpeg after a killed host: $out"
  for p in $(pgrep -f "comment=$marker"); do kill -KILL "$p"; done  # only our own marked runs
fi

# A link to another web address opens in the system browser (here a stand-in that notes the
# address) and the page stays where it is.
out=$(VM_CONSOLE=1 VM_DEV_URL="$base?mode=link" scripts/xrun.sh -t 90 -- bash -c '
  . scripts/walk.sh
  mkdir -p "$XDG_DATA_HOME/applications"
  printf "#!/bin/sh\necho \"\$1\" > $VM_XDG/opened\n" >"$VM_XDG/browser"; chmod +x "$VM_XDG/browser"
  printf "[Desktop Entry]\nType=Application\nName=vm-browser\nExec=$VM_XDG/browser %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" \
    >"$XDG_DATA_HOME/applications/vm-browser.desktop"
  printf "[Default Applications]\nx-scheme-handler/http=vm-browser.desktop\nx-scheme-handler/https=vm-browser.desktop\n" \
    >"$XDG_CONFIG_HOME/mimeapps.list"
  build-dev/velunmira-cut >"$VM_XDG/log" 2>&1 & pid=$!
  for _ in $(seq 1 300); do grep -q "E2E link ready" "$VM_XDG/log" && break; sleep 0.1; done
  w=$(main_window)
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  for _ in $(seq 1 100); do grep -q "E2E link stayed" "$VM_XDG/log" && [ -s "$VM_XDG/opened" ] && break; sleep 0.1; done
  kill $pid; wait $pid 2>/dev/null
  grep -o "E2E link stayed.*" "$VM_XDG/log"; echo "opened $(cat "$VM_XDG/opened" 2>/dev/null)"' 2>/dev/null)
if grep -q "E2E link stayed true" <<<"$out" && grep -q "opened http://127.0.0.1:65000/elsewhere.html" <<<"$out"; then
  ok "a web link opens in the system browser; the page stays"
else
  bad "link: $out"
fi

# A page from 127.0.0.1 (not localhost) in the development variant: 403 for everything.
out=$(VM_CONSOLE=1 VM_DEV_URL="http://127.0.0.1:$port/$page?mode=foreign" scripts/xrun.sh -t 90 -- bash -c '
  build-dev/velunmira-cut >"$VM_XDG/log" 2>&1 & pid=$!
  for _ in $(seq 1 300); do grep -q "E2E foreign" "$VM_XDG/log" && break; sleep 0.1; done
  kill $pid; wait $pid 2>/dev/null
  grep "E2E" "$VM_XDG/log"' 2>/dev/null)
total=$(grep -o "E2E foreign [0-9]*/[0-9]*" <<<"$out" | awk '{print $3}')
if [ -n "$total" ] && [ "${total%/*}" = "${total#*/}" ]; then
  ok "a page from 127.0.0.1 gets 403 for all $total commands and shell operations"
else
  bad "foreign origin: $out"
fi
exit $fail
