#!/usr/bin/env bash
# Starts the stand-in in the background (it ends by itself a minute after its last request),
# stores an object in it and writes the addresses the page uses to standin.json.
set -euo pipefail
dir=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/ui/e2e/standin.sh"
origin=$(standin_origin standin --strict)
head -c 2000000 /dev/urandom >"$dir/obj.bin"
curl -sf -T "$dir/obj.bin" "$origin/_standin/objects/e2e/obj.bin" >/dev/null
presign() {
  curl -sf -X POST -d "{\"method\":\"$1\",\"key\":\"$2\",\"ttl\":3600,\"headers\":${3:-{\}}}" \
    "$origin/_standin/presign" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).url))'
}
get=$(presign GET e2e/obj.bin)
put=$(presign PUT e2e/up.bin '{"Content-Type":"video/mp4"}')
node -e 'console.log(JSON.stringify({origin: process.argv[1], get: process.argv[2], put: process.argv[3], size: Number(process.argv[4])}))' \
  "$origin" "$get" "$put" "$(stat -c %s "$dir/obj.bin")" >"$dir/standin.json"
