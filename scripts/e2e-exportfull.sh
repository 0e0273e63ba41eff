#!/usr/bin/env bash
# The development variant runs ui/e2e/proc/exportfull.ts twice, each time in a mount namespace of
# this run only (root, or an unprivileged user namespace where the system allows one): an export
# whose file's end cannot be written, its folder on a small tmpfs; and importing, relinking and
# exporting with ffprobe and ffmpeg unstartable (/dev/null mounted over the programs).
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
cp "$dir/v.mp4" "$dir/good.mp4"
ffmpeg -v error -y -f lavfi -i sine=frequency=880:duration=2 "$dir/tone.wav"
mkdir "$dir/full"
size=$((4 * 1024 * 1024))
enc() { node -p 'encodeURIComponent(process.argv[1])' "$1"; }
page="http://localhost:$port/e2e/proc/exportfull.html?dir=$(enc "$dir")"
full=$(DIR=$dir SIZE=$size URL="$page&mode=full&full=$(enc "$dir/full")&size=$size" scripts/xrun.sh -t 300 -- "${ns[@]}" bash -c '
  mount -t tmpfs -o size=$SIZE vm-exportfull "$DIR/full" || { echo "no tmpfs"; exit 1; }
  VM_CONSOLE=1 VM_DEV_URL="$URL" build-dev/velunmira-cut 2>&1' 2>&1)
notools=$(URL="$page&mode=notools" scripts/xrun.sh -t 300 -- "${ns[@]}" bash -c '
  for t in ffprobe ffmpeg; do
    p=$(command -v $t) && mount --bind /dev/null "$p" || { echo "no $t to hide"; exit 1; }
  done
  VM_CONSOLE=1 VM_DEV_URL="$URL" build-dev/velunmira-cut 2>&1' 2>&1)
fail=0
for out in "$full" "$notools"; do
  grep -E "E2E (PASS|FAIL|INFO|DONE)" <<<"$out" | sed 's/^.*E2E /  /'
  grep -q "E2E DONE .* 0 failed" <<<"$out" || { echo "$out" | tail -n 30; fail=1; }
done
exit $fail
