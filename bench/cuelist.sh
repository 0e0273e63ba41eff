#!/usr/bin/env bash
# Resident memory of the web process while bench/cuelist.html scrolls a 5,000-cue list from top
# to bottom once, in the real WebKitGTK engine of the development build. The page logs marks;
# this script answers each with the web process's VmRSS now and its highest sample since the
# previous mark (sampled every 100 ms). Needs scripts/build.sh --dev first.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut: run scripts/build.sh --dev" >&2; exit 2; }
node scripts/copy-font.mjs
dir=$(mktemp -d /tmp/vm-bench-cuelist.XXXXXX)
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
node node_modules/vite/bin/vite.js bench --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:$port/cuelist.html" && break; sleep 0.2; done
VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/cuelist.html?dir=$dir" \
  scripts/xrun.sh -t "${BENCH_TIMEOUT:-180}" -- build-dev/velunmira-cut >"$dir/log" 2>&1 &
run=$!
trap 'kill $vite 2>/dev/null; rm -rf "$dir"' EXIT

# The web process among the descendants of this run.
web_pid() {
  local todo=("$run") pid kids
  while [ ${#todo[@]} -gt 0 ]; do
    pid=${todo[0]}; todo=("${todo[@]:1}")
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = WebKitWebProces ] && { echo "$pid"; return; }
    kids=$(cat /proc/"$pid"/task/*/children 2>/dev/null)
    for k in $kids; do todo+=("$k"); done
  done
}
rss() { awk '/^VmRSS/ {print $2}' /proc/"$1"/status 2>/dev/null; }

peak=0
answered=""
while kill -0 "$run" 2>/dev/null; do
  pid=$(web_pid)
  if [ -n "$pid" ]; then
    now=$(rss "$pid")
    [ -n "$now" ] && [ "$now" -gt "$peak" ] && peak=$now
    for name in $(grep -o 'BENCH-MARK [a-z]*' "$dir/log" | awk '{print $2}'); do
      case " $answered " in *" $name "*) continue ;; esac
      echo "$now $peak" >"$dir/$name.rss"
      answered="$answered $name"
      peak=$now
    done
  fi
  sleep 0.1
done
wait "$run"
grep -o 'BENCH .*' "$dir/log"
