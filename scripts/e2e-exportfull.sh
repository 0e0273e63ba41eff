#!/usr/bin/env bash
# An export whose file's end cannot be written: the development variant runs
# ui/e2e/proc/exportfull.ts with its export folder on a small tmpfs, mounted in a mount namespace
# of this run only (root, or an unprivileged user namespace where the system allows one).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut" >&2; exit 2; }
if [ "$(id -u)" = 0 ]; then ns=(unshare -m --propagation private); else ns=(unshare -Urm --propagation private); fi
if ! "${ns[@]}" true 2>/dev/null; then
  echo "  FAIL no mount namespace for a small filesystem: $("${ns[@]}" true 2>&1)"
  exit 1
fi
. scripts/devserver.sh
dir=$(mktemp -d /tmp/vm-exportfull.XXXXXX)
trap 'kill $vite 2>/dev/null; rm -rf "$dir"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$dir/v.mp4"
mkdir "$dir/full"
size=$((4 * 1024 * 1024))
enc() { node -p 'encodeURIComponent(process.argv[1])' "$1"; }
url="http://localhost:$port/e2e/proc/exportfull.html?dir=$(enc "$dir")&full=$(enc "$dir/full")&size=$size"
out=$(DIR=$dir SIZE=$size URL=$url scripts/xrun.sh -t 300 -- "${ns[@]}" bash -c '
  mount -t tmpfs -o size=$SIZE vm-exportfull "$DIR/full" || { echo "no tmpfs"; exit 1; }
  VM_CONSOLE=1 VM_DEV_URL="$URL" build-dev/velunmira-cut 2>&1' 2>&1)
grep -E "E2E (PASS|FAIL|INFO|DONE)" <<<"$out" | sed 's/^.*E2E /  /'
grep -q "E2E DONE .* 0 failed" <<<"$out" || { echo "$out" | tail -n 30; exit 1; }
