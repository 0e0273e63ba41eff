#!/usr/bin/env bash
# Media for the export checks: a picture whose name holds "%d", an 8 s video with sound tagged
# BT.709, a short tone and a cover picture, all 640 × 360.
set -euo pipefail
cd "$1"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360 -frames:v 1 -update 1 'p%d.png'
ffmpeg -v error -y -f lavfi -i smptebars=size=640x360 -frames:v 1 cover.png
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=8 \
  -f lavfi -i sine=frequency=440:duration=8 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -shortest v.mp4
ffmpeg -v error -y -f lavfi -i sine=frequency=880:duration=4 a.wav
# 40 s at 30 fps for an export cut into stretches run side by side.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=40 \
  -f lavfi -i sine=frequency=330:duration=40 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -shortest long.mp4
# A video without sound, reached also through a linked folder.
mkdir -p real && ln -s real linked
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=4 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p real/silent.mp4
# Two videos without a constant frame grid, 10 s each: every seventh frame dropped, and a
# phone-like clock jittering by up to 4 ms while the header still says 30 fps.
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=10 -vf "select='not(eq(mod(n\,7)\,6))'" \
  -fps_mode vfr -c:v libx264 -preset veryfast -pix_fmt yuv420p dropped.mp4
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=10 -c:v libx264 -preset veryfast -bf 0 \
  -pix_fmt yuv420p -video_track_timescale 90000 even.mp4
ffmpeg -v error -y -i even.mp4 -c copy -bsf:v "setts=ts=TS+round(360*sin(N*1.7))" jitter.mp4
# Sound and picture that start apart: white flashes at 3 and 5 s of the file and a beep on each.
# late.mp4: the sound starts 2 s after the picture; early.mp4: the picture 1 s after the sound.
flashes() { echo "color=c=black:s=320x180:r=30:d=$1,drawbox=c=white:t=fill:enable='between(t,$2,$2+0.099)+between(t,$2+2,$2+2.099)'"; }
beeps() { echo "sine=f=1000:d=$1,volume=0:enable='not(between(t,$2,$2+0.1)+between(t,$2+2,$2+2.1))'"; }
ffmpeg -v error -y -f lavfi -i "$(flashes 7 3)" -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p late-v.mp4
ffmpeg -v error -y -f lavfi -i "$(beeps 5 1)" -c:a aac late-a.m4a
ffmpeg -v error -y -i late-v.mp4 -itsoffset 2 -i late-a.m4a -map 0:v -map 1:a -c copy late.mp4
ffmpeg -v error -y -f lavfi -i "$(flashes 6 2)" -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p early-v.mp4
ffmpeg -v error -y -f lavfi -i "$(beeps 7 3)" -c:a aac early-a.m4a
ffmpeg -v error -y -itsoffset 1 -i early-v.mp4 -i early-a.m4a -map 0:v -map 1:a -c copy early.mp4
