#!/usr/bin/env bash
# A trivial command during a burst of CALLS (default 4000) file commands (see README), the burst
# sent at once and through the page's bulk queues (MODES, default "once,bulk"). Needs
# scripts/build.sh --dev first (BIN=path/to/a development build for another).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d /tmp/vm-bench-hostburst.XXXXXX)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$dir/clip.mp4"
echo "a line of text" >"$dir/text.txt"
q() { node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$1"; }
BENCH_TIMEOUT=${BENCH_TIMEOUT:-600} BENCH_QUERY="dir=$(q "$dir")&calls=${CALLS:-4000}&modes=${MODES:-once,bulk}" \
  bench/page.sh hostburst
