#!/usr/bin/env bash
# The host under load (see README): a large read_file (BIG_MB, default 900) with a trivial
# command beside it, then CALLS (default 4000) parallel reads, probes and listings with a trivial
# command every 100 ms; peaks sampled from /proc by scripts/procpeaks.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d /tmp/vm-bench-hostload.XXXXXX)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$dir/clip.mp4"
head -c "$(( ${BIG_MB:-900} * 1024 * 1024 ))" /dev/urandom >"$dir/big.bin"
node scripts/procpeaks.mjs "$dir/host.pid" "$dir/peaks.json" 600 &
sampler=$!
BENCH_TIMEOUT=${BENCH_TIMEOUT:-600} BENCH_QUERY="dir=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$dir")&calls=${CALLS:-4000}" \
  bench/page.sh hostload || true
kill "$sampler" 2>/dev/null || true
