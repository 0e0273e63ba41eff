#!/usr/bin/env bash
# 80 distinct files of a 0.5 s video with sound (one made, copied), for an export of many files.
set -euo pipefail
cd "$1"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=0.5 -f lavfi -i sine=frequency=440:duration=0.5 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest one.mp4
for n in $(seq 0 79); do cp one.mp4 "file-$n.mp4"; done
rm one.mp4
