#!/usr/bin/env bash
# Media for the import checks, made with ffmpeg's generators: a video turned by -90 degrees, an
# MP3 with cover art, an audio-only MP4, a PNG, a WAV, a video with sound, and two bad files.
set -euo pipefail
cd "$1"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i color=c=blue:size=200x100 -frames:v 1 still.png
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p upright.mp4
# The rotation goes in as a display matrix, which only a stream copy writes here.
ff -i upright.mp4 -c copy -metadata:s:v:0 rotate=-90 "turned 竖屏.mp4"
rm upright.mp4
ff -f lavfi -i sine=frequency=440:duration=3 -i still.png -map 0 -map 1 -c:a libmp3lame \
  -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 cover.mp3
ff -f lavfi -i sine=frequency=330:duration=2.5 -c:a aac voice.mp4
ff -f lavfi -i sine=frequency=550:duration=1.5 tone.wav
# PCM sound, so the decoded length is exactly the probed one (AAC adds priming samples).
ff -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest talk.mov
echo "not a video" > broken.mp4
echo "notes" > notes.txt
# A 400×200 photo (white mark top-left, red left half, blue right half) noted with each EXIF
# orientation: an APP1 segment put right after the start marker, as a camera writes it.
ff -f lavfi -i "color=red:s=400x200,drawbox=x=200:y=0:w=200:h=200:color=blue:t=fill,drawbox=x=0:y=0:w=50:h=50:color=white:t=fill" \
  -frames:v 1 -update 1 photo.jpg
node -e '
const fs = require("fs");
const src = fs.readFileSync("photo.jpg");
for (let o = 1; o <= 8; o++) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  fs.writeFileSync(`photo-o${o}.jpg`, Buffer.concat([src.subarray(0, 2), head, body, src.subarray(2)]));
}'
# Anamorphic: 1440×1080 stored, shown 16:9.
ff -f lavfi -i testsrc=size=1440x1080:rate=25:duration=2 -vf setsar=4/3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p wide.mp4
# A photo whose JFIF density notes pixels 4:3 wide.
ff -i photo.jpg -vf setsar=4/3 -frames:v 1 -update 1 dense.jpg
