#!/usr/bin/env bash
# Timeline draw() and cue-list render()/update() on a 5,000-cue, 200-clip draft in the real
# WebKitGTK engine of the development build, the canvas 1600 × 290 CSS px at device pixel
# ratio 2 (GDK_SCALE=2). Needs scripts/build.sh --dev first.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut: run scripts/build.sh --dev" >&2; exit 2; }
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
# The bench folder is the server's root; the page imports the modules from ui/.
npx vite bench --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
trap 'kill $vite 2>/dev/null' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:$port/timeline.html" && break; sleep 0.2; done
GDK_SCALE=2 VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/timeline.html" scripts/xrun.sh -t 180 -- build-dev/velunmira-cut 2>&1 |
  grep -o 'BENCH .*'
