#!/usr/bin/env bash
# Starts the stand-in in the background (it ends by itself a minute after its last request),
# seeds a signed-in user and writes the service address and the token to standin.json.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
setsid "$root/node_modules/.bin/tsx" "$root/tools/standin/main.ts" --exit-after-idle 60 \
  >"$dir/standin.out" 2>&1 </dev/null &
for _ in $(seq 1 100); do [ -s "$dir/standin.out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$dir/standin.out")")
user=$(curl -sf -X POST -d '{"nickname":"页面"}' "$origin/_standin/users")
node -e 'const u = JSON.parse(process.argv[2]); console.log(JSON.stringify({origin: process.argv[1], token: u.token, userId: u.user.id}))' \
  "$origin" "$user" >"$dir/standin.json"
