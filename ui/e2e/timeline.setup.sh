#!/usr/bin/env bash
# Media for the timeline page: five minutes of sound whose loudness rises and falls (for a
# waveform with quiet and loud stretches; the sine source plays at 1/8 of full scale), a still picture and a short video with sound.
set -euo pipefail
ffmpeg -v error -y -f lavfi \
  -i "sine=frequency=220:sample_rate=48000:duration=300,volume='7*(0.05+0.95*abs(sin(t*1.3))*abs(sin(t*0.21)))':eval=frame" \
  -c:a aac -b:a 64k "$1/voice.m4a"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 "$1/still.png"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=30 \
  -f lavfi -i sine=frequency=440:duration=30 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$1/clip.mp4"
