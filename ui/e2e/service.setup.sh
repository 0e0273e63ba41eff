#!/usr/bin/env bash
# Starts the stand-in in the background (it ends by itself a minute after its last request),
# seeds a signed-in user and writes the service address and the token to standin.json.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
setsid "$root/node_modules/.bin/tsx" "$root/tools/standin/main.ts" --exit-after-idle 60 \
  >"$dir/standin.out" 2>&1 </dev/null &
for _ in $(seq 1 100); do [ -s "$dir/standin.out" ] && break; sleep 0.1; done
# A second one that names another origin than the page's: its answers must not reach the page.
setsid "$root/node_modules/.bin/tsx" "$root/tools/standin/main.ts" --exit-after-idle 60 \
  --cors-origin http://elsewhere.invalid >"$dir/closed.out" 2>&1 </dev/null &
for _ in $(seq 1 100); do [ -s "$dir/standin.out" ] && [ -s "$dir/closed.out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$dir/standin.out")")
closed=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$dir/closed.out")")
user=$(curl -sf -X POST -d '{"nickname":"页面"}' "$origin/_standin/users")
node -e 'const u = JSON.parse(process.argv[3]); console.log(JSON.stringify({origin: process.argv[1], closed: process.argv[2], token: u.token, userId: u.user.id}))' \
  "$origin" "$closed" "$user" >"$dir/standin.json"
