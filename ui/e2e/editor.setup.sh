#!/usr/bin/env bash
# Media for the editor page: a 30 s video with sound, a picture and a sound.
set -euo pipefail
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=30 \
  -f lavfi -i sine=frequency=440:duration=30 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$1/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 "$1/still.png"
ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=10 -c:a aac "$1/sound.m4a"
