#!/usr/bin/env bash
# Starts the stand-in (it ends by itself a minute after its last request), signs a user in on it,
# makes small real media, and points the program at the stand-in through `env`.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/ui/e2e/standin.sh"
origin=$(standin_origin standin --strict)
curl -sf -X POST -d '{"nickname":"测试"}' "$origin/_standin/users" >"$dir/user.json"
node -e 'const u=JSON.parse(require("fs").readFileSync(process.argv[2]));console.log(JSON.stringify({origin:process.argv[1],login:u.login,spaceId:u.spaces[0]}))' \
  "$origin" "$dir/user.json" >"$dir/standin.json"
echo "VUZOZ_API=$origin/api/cut" >"$dir/env"
cd "$dir"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame a.mp3
ffmpeg -v error -y -f lavfi -i smptebars=size=320x180 -frames:v 1 p.png
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 c.png
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx264 -preset veryfast -pix_fmt yuv420p v.mp4
printf '1\n00:00:00,500 --> 00:00:02,000\n你好\n' >s.srt
