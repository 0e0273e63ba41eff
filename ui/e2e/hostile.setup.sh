#!/usr/bin/env bash
# A FIFO, a sparse file of 1 TiB and a small sound file, for the hostile-input checks.
set -euo pipefail
mkfifo "$1/pipe"
truncate -s 1T "$1/huge.bin"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 "$1/tone.wav"
