#!/usr/bin/env bash
# Runs the benchmark page bench/NAME.html in the real WebKitGTK engine of the development build
# and prints its BENCH lines. Needs scripts/build.sh --dev first.
#   bench/page.sh NAME          (BENCH_QUERY, when set, is passed to the page after "?";
#                                BIN, when set, names another development build)
set -uo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: bench/page.sh NAME}
bin=${BIN:-build-dev/velunmira-cut}
[ -x "$bin" ] || { echo "missing $bin: run scripts/build.sh --dev" >&2; exit 2; }
node scripts/copy-font.mjs
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
# The bench folder is the server's root; the page imports the modules from ui/.
# The project config, so the page gets the public folder (the built-in font) as the program does.
node node_modules/vite/bin/vite.js bench --config vite.config.ts --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
trap 'kill $vite 2>/dev/null' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:$port/$name.html" && break; sleep 0.2; done
VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/$name.html${BENCH_QUERY:+?$BENCH_QUERY}" scripts/xrun.sh -t "${BENCH_TIMEOUT:-120}" -- "$bin" 2>&1 |
  grep --line-buffered -o 'BENCH .*'
