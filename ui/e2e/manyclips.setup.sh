#!/usr/bin/env bash
# 200 distinct video files of 0.5 s, each one colour all through: eight colours made once, each
# copied to 25 files, so that neighbouring clips differ and a picture says which file it is.
set -euo pipefail
dir=$1
colours=(red lime blue yellow magenta cyan white orange)
for i in "${!colours[@]}"; do
  ffmpeg -v error -y -f lavfi -i "color=c=${colours[$i]}:size=320x180:rate=30:duration=0.5" \
    -c:v libx264 -pix_fmt yuv420p -g 15 "$dir/colour-$i.mp4"
done
for n in $(seq 0 199); do cp "$dir/colour-$((n % 8)).mp4" "$dir/file-$n.mp4"; done
rm "$dir"/colour-*.mp4
