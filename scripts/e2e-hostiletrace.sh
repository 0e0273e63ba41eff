#!/usr/bin/env bash
# By hand (bash scripts/e2e-hostiletrace.sh; about 3.5 min, so not in the default run): the
# hostile page once more, its program under strace: whatever the hostile server's documents
# name, no file is opened, made or renamed outside the folders the page works in, and no
# waveform is written under a material id that steps out of its folder.
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
ok() { echo "  ok   $*"; }
bad() { echo "  FAIL $*"; fail=1; }
. scripts/devserver.sh
fixtures=$(mktemp -d /tmp/vm-hostiletrace.XXXXXX)
ui/e2e/hostile.setup.sh "$fixtures" >"$fixtures/setup.log" 2>&1 || { cat "$fixtures/setup.log"; exit 1; }
mapfile -t envs <"$fixtures/env"
url="http://localhost:$port/e2e/hostile.html?dir=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$fixtures")"
trace=$fixtures/trace
env "${envs[@]}" VM_CONSOLE=1 VM_DEV_URL="$url" scripts/xrun.sh -t 150 -- \
  strace -f -b execve --seccomp-bpf -qq -e trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat \
  -o "$trace" build-dev/velunmira-cut >"$fixtures/run.log" 2>&1
code=$?
# Under the trace the program's exit is held up past the page's end (the hashing of the sparse
# terabyte still running on the pool), so the time limit ends it: the page's own verdict counts.
if grep -q "E2E DONE .* 0 failed" "$fixtures/run.log"; then
  ok "hostile page under strace (exit $code)"
else
  bad "hostile page (exit $code): $(grep -E 'E2E (FAIL|DONE)' "$fixtures/run.log")"
fi
# Paths the program named in those calls under its data and fixture folders: none with a step
# up, none named after an odd id, and only the sound work's own waveform. (Child processes that
# exec, the web views and ffmpeg, are left untraced: the host itself does the downloads.)
paths=$(grep -oE '"[^"]*"' "$trace" | tr -d '"' | grep -E '^(/tmp/vm-xrun\.|'"$fixtures"')' | sort -u)
climbing=$(grep -E '(^|/)\.\.(/|$)|/x\.bin$|/waveform/' <<<"$paths" | grep -v '/waveform/m-srt\.bin$' || true)
if [ -z "$climbing" ] && grep -q "/dl/drop.bin" <<<"$paths"; then
  ok "no path outside the page's folders, no waveform under an odd id ($(wc -l <<<"$paths") paths traced)"
else
  bad "paths: ${climbing:-the trace saw no download at all}"
fi
rm -rf "$fixtures"
exit $fail
