#!/usr/bin/env bash
# Starts the stand-in (it ends by itself a minute after its last request), signs a user in on it,
# and points the program at the stand-in through `env`.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/ui/e2e/standin.sh"
origin=$(standin_origin standin)
curl -sf -X POST -d '{"nickname":"测试"}' "$origin/_standin/users" >"$dir/user.json"
node -e 'const u=JSON.parse(require("fs").readFileSync(process.argv[2]));console.log(JSON.stringify({origin:process.argv[1],login:u.login,spaceId:u.spaces[0]}))' \
  "$origin" "$dir/user.json" >"$dir/standin.json"
echo "VUZOZ_API=$origin/api/cut" >"$dir/env"
