#!/usr/bin/env bash
# Starts the stand-in (it ends by itself a minute after its last request), signs a user in on it,
# points the program at the stand-in through `env`, and makes cover pictures.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/ui/e2e/standin.sh"
origin=$(standin_origin standin --strict)
curl -sf -X POST -d '{"nickname":"测试"}' "$origin/_standin/users" >"$dir/user.json"
node -e 'const u=JSON.parse(require("fs").readFileSync(process.argv[2]));console.log(JSON.stringify({origin:process.argv[1],login:u.login,spaceId:u.spaces[0]}))' \
  "$origin" "$dir/user.json" >"$dir/standin.json"
echo "VUZOZ_API=$origin/api/cut" >"$dir/env"
# Covers of very different shapes for the works list.
# (The test source makes even sizes only: one pixel more, then scaled to the size.)
for size in 1920x1080 1080x1920 45x470; do
  w=${size%x*} h=${size#*x}
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$((w + w % 2))x$((h + h % 2))" -vf "scale=$w:$h" -frames:v 1 "$dir/cover-$size.png"
done
