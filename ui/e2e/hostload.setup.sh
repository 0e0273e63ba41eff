#!/usr/bin/env bash
# A 2 s clip to probe, a 300 MiB file whose every MiB starts with its own index, and the sampler
# of the host's threads and children (it ends with the host).
set -euo pipefail
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$1/clip.mp4"
node -e '
const fs = require("fs");
const mib = Buffer.alloc(1 << 20);
for (let i = 0; i < mib.length; i++) mib[i] = (i * 131) & 255;
const fd = fs.openSync(process.argv[1], "w");
for (let k = 0; k < 300; k++) { mib.writeUInt32LE(k, 0); fs.writeSync(fd, mib); }
fs.closeSync(fd);
' "$1/big.bin"
setsid node scripts/procpeaks.mjs "$1/host.pid" "$1/peaks.json" 300 </dev/null >/dev/null 2>&1 &
