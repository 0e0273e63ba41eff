#!/usr/bin/env bash
# A 10 s H.264 video whose name holds a blank and '#', for the local-file server.
set -euo pipefail
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac \
  -shortest "$1/clip #1 a.mp4"
