#!/usr/bin/env bash
# What the export run adds to exportVideo on the single-clip benchmark's clip (180 s of 1080p,
# 60 cues, 6000 kbps, video only): the editor page in the development build, the export started
# by a click on 导出, three rounds; the run's own share is its whole time less the time inside
# exportVideo. Target ≤ 2 %. Needs scripts/build.sh --dev first; media are made once in bench/.media.
set -uo pipefail
cd "$(dirname "$0")/.."
media=$PWD/bench/.media
mkdir -p "$media"
src=$media/src1080.mp4
if [ ! -s "$src" ]; then
  echo "making src1080.mp4" >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=180" \
    -f lavfi -i sine=frequency=440:duration=180 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -shortest "$src.tmp.mp4" && mv "$src.tmp.mp4" "$src" || exit 1
fi
out=$(mktemp -d /tmp/vm-bench-exportrun.XXXXXX)
trap 'rm -rf "$out"' EXIT
q() { node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$1"; }
BENCH_QUERY="media=$(q "$media")&out=$(q "$out")&rounds=${ROUNDS:-3}" BENCH_TIMEOUT=1800 bench/page.sh exportrun
