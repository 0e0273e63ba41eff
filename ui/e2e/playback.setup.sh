#!/usr/bin/env bash
# 60 s of pink noise and a 10 s H.264 video with a 440 Hz tone, for the playback checks.
set -euo pipefail
ffmpeg -v error -y -f lavfi -i "anoisesrc=d=60:c=pink:r=48000:a=0.2" -ac 2 "$1/noise.wav"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:duration=10:sample_rate=48000 -c:v libx264 -pix_fmt yuv420p \
  -g 25 -c:a aac -shortest "$1/clip.mp4"
