#!/usr/bin/env bash
# End-to-end checks: the real program (development variant) under Xvfb loads test pages from
# the Vite dev server; each page drives the real host and ends the process with exit_app(0|1).
#   scripts/e2e.sh [NAME...]   (default: every ui/e2e/*.html)
# A page may have ui/e2e/NAME.setup.sh, run first with a fresh fixture folder as its argument;
# the page gets that folder as ?dir=... . Process-level checks live in scripts/e2e-*.sh with
# their pages under ui/e2e/proc/.
set -uo pipefail
cd "$(dirname "$0")/.."
bin=build-dev/velunmira-cut
[ -x "$bin" ] || { echo "missing $bin: run scripts/build.sh --dev" >&2; exit 2; }

server_pid=""
# A free port unless E2E_PORT is given, so several checkouts can run their checks at once.
port=${E2E_PORT:-$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")}
vite_log=$(mktemp /tmp/vm-vite.XXXXXX)
start_server() {
  node node_modules/vite/bin/vite.js --port "$port" --strictPort >"$vite_log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://localhost:$port/index.html" && return 0
    sleep 0.2
  done
  echo "vite dev server did not start" >&2; cat "$vite_log" >&2; return 1
}
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
trap stop_server EXIT
start_server || exit 1

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in ui/e2e/*.html; do names+=("$(basename "$f" .html)"); done
fi

passed=0; failed=0
for name in "${names[@]}"; do
  fixtures=$(mktemp -d /tmp/vm-e2e-fixture.XXXXXX)
  if [ -x "ui/e2e/$name.setup.sh" ]; then
    if ! "ui/e2e/$name.setup.sh" "$fixtures" >"$fixtures/setup.log" 2>&1; then
      echo "FAIL $name (setup)"; cat "$fixtures/setup.log"; failed=$((failed + 1)); continue
    fi
  fi
  # A setup may hand the program environment variables (NAME=value lines), e.g. VUZOZ_API.
  envs=()
  [ -f "$fixtures/env" ] && mapfile -t envs <"$fixtures/env"
  log="$fixtures/run.log"
  t0=$SECONDS
  url="http://localhost:$port/e2e/$name.html?dir=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$fixtures")"
  # Only a guard against a page that hangs: each check has a deadline of its own, and a page of
  # exports takes several times its idle length on a machine busy with other work.
  env "${envs[@]}" VM_CONSOLE=1 VM_DEV_URL="$url" scripts/xrun.sh -t "${E2E_TIMEOUT:-900}" -- "$bin" >"$log" 2>&1
  code=$?
  grep -E '^(CONSOLE|E2E)|E2E (PASS|FAIL|INFO)' "$log" | sed -n '/E2E /p' | sed 's/^.*E2E /  /'
  if [ "$code" = 0 ] && grep -q "E2E DONE" "$log"; then
    echo "PASS $name ($((SECONDS - t0)) s)"; passed=$((passed + 1))
  else
    echo "FAIL $name (exit $code)"; tail -n 40 "$log"; failed=$((failed + 1))
  fi
  rm -rf "$fixtures"
done

for script in scripts/e2e-*.sh; do
  [ -x "$script" ] || continue
  [ $# -gt 0 ] && continue
  t0=$SECONDS
  if "$script"; then echo "PASS $(basename "$script") ($((SECONDS - t0)) s)"; passed=$((passed + 1));
  else echo "FAIL $(basename "$script")"; failed=$((failed + 1)); fi
done
echo "e2e: $passed passed, $failed failed"
[ "$failed" = 0 ]
