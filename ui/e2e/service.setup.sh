#!/usr/bin/env bash
# Starts the stand-in in the background (it ends by itself a minute after its last request),
# seeds a signed-in user and writes the service address and the token to standin.json.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/ui/e2e/standin.sh"
origin=$(standin_origin standin --strict)
# A second one that names another origin than the page's: its answers must not reach the page.
closed=$(standin_origin closed --strict --cors-origin http://elsewhere.invalid)
user=$(curl -sf -X POST -d '{"nickname":"页面"}' "$origin/_standin/users")
node -e 'const u = JSON.parse(process.argv[3]); console.log(JSON.stringify({origin: process.argv[1], closed: process.argv[2], token: u.token, userId: u.user.id}))' \
  "$origin" "$closed" "$user" >"$dir/standin.json"
