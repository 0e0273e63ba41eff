#!/usr/bin/env bash
# A 3 s stereo tone under a name with blanks and CJK letters, a 2 s video without sound, a text.
set -euo pipefail
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=3" -ac 2 -c:a aac "$1/音 频 (1).m4a"
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v mpeg4 "$1/mute.mp4"
echo "not media" >"$1/notes.txt"
