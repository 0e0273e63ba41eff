#!/usr/bin/env bash
# End-to-end checks: the real program (development variant) under Xvfb loads test pages from
# the Vite dev server; each page drives the real host and ends the process with exit_app(0|1).
#   scripts/e2e.sh [NAME...]   (default: every ui/e2e/*.html and every scripts/e2e-*.sh)
#   E2E_LANES=N runs N checks at once (default 2 on four cores or more).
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

# Checks run in lanes, each in its own X session and fixture folder; a check's lines are printed
# together once it ends. Two lanes keep the whole run short without loading a machine more than
# one checkout beside another does (E2E_LANES=1 runs them one by one).
lanes=${E2E_LANES:-$(( $(nproc) >= 4 ? 2 : 1 ))}
results=$(mktemp -d /tmp/vm-e2e-results.XXXXXX)
trap 'stop_server; rm -rf "$results"' EXIT

run_page() {
  local name=$1 fixtures log code t0=$SECONDS url
  fixtures=$(mktemp -d /tmp/vm-e2e-fixture.XXXXXX)
  if [ -x "ui/e2e/$name.setup.sh" ]; then
    if ! "ui/e2e/$name.setup.sh" "$fixtures" >"$fixtures/setup.log" 2>&1; then
      echo "FAIL $name (setup)"; cat "$fixtures/setup.log"; rm -rf "$fixtures"; return 1
    fi
  fi
  # A setup may hand the program environment variables (NAME=value lines), e.g. VUZOZ_API.
  local envs=()
  [ -f "$fixtures/env" ] && mapfile -t envs <"$fixtures/env"
  log="$fixtures/run.log"
  url="http://localhost:$port/e2e/$name.html?dir=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$fixtures")"
  # Only a guard against a page that hangs: each check has a deadline of its own, and a page of
  # exports takes several times its idle length on a machine busy with other work.
  env "${envs[@]}" VM_CONSOLE=1 VM_DEV_URL="$url" scripts/xrun.sh -t "${E2E_TIMEOUT:-900}" -- "$bin" >"$log" 2>&1
  code=$?
  grep -E '^(CONSOLE|E2E)|E2E (PASS|FAIL|INFO)' "$log" | sed -n '/E2E /p' | sed 's/^.*E2E /  /'
  if [ "$code" = 0 ] && grep -q "E2E DONE" "$log"; then
    echo "PASS $name ($((SECONDS - t0)) s)"; rm -rf "$fixtures"; return 0
  fi
  echo "FAIL $name (exit $code)"; tail -n 40 "$log"; rm -rf "$fixtures"; return 1
}

run_script() {
  local script=$1 t0=$SECONDS
  if "$script"; then echo "PASS $(basename "$script") ($((SECONDS - t0)) s)"; return 0; fi
  echo "FAIL $(basename "$script")"; return 1
}

# The longest walks start first, so the lanes end near each other.
jobs_list=()
if [ $# -eq 0 ]; then
  long=(materials messages spaces home export autosave)
  for w in "${long[@]}"; do [ -x "scripts/e2e-$w.sh" ] && jobs_list+=("script scripts/e2e-$w.sh"); done
  for script in scripts/e2e-*.sh; do
    [ -x "$script" ] && [[ " ${jobs_list[*]} " != *" $script "* ]] && jobs_list+=("script $script")
  done
fi
for name in "${names[@]}"; do jobs_list+=("page $name"); done

declare -A job_of=()
passed=0; failed=0
collect() {
  local pid
  wait -n -p pid
  local i=${job_of[$pid]}
  unset "job_of[$pid]"
  cat "$results/$i.out"
  if [ "$(cat "$results/$i.rc" 2>/dev/null)" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
for i in "${!jobs_list[@]}"; do
  [ ${#job_of[@]} -ge "$lanes" ] && collect
  read -r kind what <<<"${jobs_list[$i]}"
  ( "run_$kind" "$what" >"$results/$i.out" 2>&1; echo $? >"$results/$i.rc" ) &
  job_of[$!]=$i
done
while [ ${#job_of[@]} -gt 0 ]; do collect; done
echo "e2e: $passed passed, $failed failed"
[ "$failed" = 0 ]
