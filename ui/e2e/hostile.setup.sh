#!/usr/bin/env bash
# A FIFO, a sparse file of 1 TiB and a small sound file, for the hostile-input checks; and a
# hostile server of our own on 127.0.0.1 (it ends by itself when idle), named as the service.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mkfifo "$1/pipe"
truncate -s 1T "$1/huge.bin"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 "$1/tone.wav"
setsid node "$root/ui/e2e/hostileserver.mjs" 240 >"$1/hostile.json" 2>"$1/hostile.err" </dev/null &
for _ in $(seq 1 100); do [ -s "$1/hostile.json" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$1/hostile.json")")
echo "VUZOZ_API=$origin/api/cut" >"$1/env"
