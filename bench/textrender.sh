#!/usr/bin/env bash
# Median time of drawStyledText (two-line Chinese cue, outline, 1920 × 1080) in the real
# WebKitGTK engine of the development build. Needs scripts/build.sh --dev first.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut: run scripts/build.sh --dev" >&2; exit 2; }
node scripts/copy-font.mjs
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
# The bench folder is the server's root; the page imports the modules from ui/.
npx vite bench --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
trap 'kill $vite 2>/dev/null' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:$port/textrender.html" && break; sleep 0.2; done
VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/textrender.html" scripts/xrun.sh -t 120 -- build-dev/velunmira-cut 2>&1 |
  grep -o 'BENCH .*'
