#!/usr/bin/env bash
# Export benchmarks through the real program: the single-clip ratio against a plain transcode,
# and the peak memory and time of 100-clip and 1,000-clip exports. Several minutes.
#   bench/export.sh [single|clips100|clips1000]   (default: all three)
# Needs scripts/build.sh --dev first. Media are made once in bench/.media (not committed).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut: run scripts/build.sh --dev" >&2; exit 2; }
node scripts/copy-font.mjs
media=$PWD/bench/.media
mkdir -p "$media"
# Camera-like H.264 with a keyframe every 2 s, BT.709, with sound.
make_source() {
  [ -s "$media/$1" ] && return 0
  echo "making $1" >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=30:duration=180" \
    -f lavfi -i sine=frequency=440:duration=180 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -shortest "$media/$1.tmp.mp4" &&
    mv "$media/$1.tmp.mp4" "$media/$1"
}
make_source src1080.mp4 1920x1080 || exit 1
make_source src360.mp4 640x360 || exit 1
out=$(mktemp -d /tmp/vm-bench-export.XXXXXX)
ln -s "$media/src1080.mp4" "$media/src360.mp4" "$out/"

# Peak resident memory (VmHWM) of every ffmpeg, sampled every 0.2 s, keyed by its output file.
peaks=$out/peaks.txt
(
  while sleep 0.2; do
    for pid in $(pgrep -x ffmpeg); do
      hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) || continue
      target=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | tail -n1)
      # Only this run's exports: other programs on the machine may run ffmpeg too.
      case $target in "$out"/*) [ -n "$hwm" ] && echo "$pid $hwm $(basename "$target")" ;; esac
    done
  done >>"$peaks"
) &
sampler=$!

port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
npx vite bench --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
trap 'kill $vite $sampler 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:$port/export.html" && break; sleep 0.2; done
dir=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$out")
VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/export.html?dir=$dir&only=${1:-}" \
  scripts/xrun.sh -t 7200 -- build-dev/velunmira-cut 2>&1 | grep -o 'BENCH .*'
kill $sampler 2>/dev/null
# The last sample of a process is its peak; report the largest per output file.
awk '{ if ($2 > peak[$3]) peak[$3] = $2 } END { for (f in peak) printf "BENCH peak memory of ffmpeg writing %s: %.2f GB\n", f, peak[f] / 1048576 }' \
  "$peaks" | sort
