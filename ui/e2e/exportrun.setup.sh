#!/usr/bin/env bash
# Media for the export run: a 6 s video with sound, a tone, a cover picture, and the older files
# of an earlier export of the same name (a video, a cover picture, a sound file, subtitles) beside
# a file of the user's own.
set -euo pipefail
cd "$1"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=6 \
  -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -c:a aac -shortest v.mp4
ffmpeg -v error -y -f lavfi -i sine=frequency=880:duration=4 a.wav
ffmpeg -v error -y -f lavfi -i smptebars=size=640x360 -frames:v 1 cover.png
mkdir -p out/课
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p out/课/课.mp4
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180 -frames:v 1 out/课/课-封面.jpg
ffmpeg -v error -y -f lavfi -i sine=frequency=220:duration=2 out/课/课.mp3
printf '1\n00:00:00,500 --> 00:00:01,500\n旧的字幕\n' >out/课/课.srt
printf '我自己的笔记\n' >out/课/笔记.txt
# The same files kept aside, so each check starts from them whatever the one before did.
cp -a out/课 orig
# A cover the user changes to during a run: nothing like the first one.
ffmpeg -v error -y -f lavfi -i color=c=red:size=640x360 -frames:v 1 red.png
ffmpeg -v error -y -f lavfi -i color=c=blue:size=640x360 -frames:v 1 blue.png
