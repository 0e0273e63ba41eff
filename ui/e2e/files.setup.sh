#!/usr/bin/env bash
# The MD5 of the byte pattern the page writes (1 MiB + 1 bytes), by md5sum, for the page to
# compare with file_md5; and a file that is not valid UTF-8.
set -euo pipefail
node -e '
const n = 1024 * 1024 + 1;
const b = Buffer.alloc(n);
for (let i = 0; i < n; i++) b[i] = Math.imul(i, 2654435761) >>> 24;
require("fs").writeFileSync(process.argv[1], b);
' "$1/pattern.bin"
md5sum "$1/pattern.bin" | cut -c1-32 | tr -d '\n' >"$1/pattern.md5"
rm "$1/pattern.bin"
printf 'caf\xe9' >"$1/latin1.txt"
