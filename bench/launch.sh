#!/usr/bin/env bash
# Launch of the release build with an empty data folder until the home page is painted: from
# starting the process to the page's "home painted" console line (two frames after the home
# page's list is filled). Best and median of ROUNDS (default 7). Needs scripts/build.sh first.
set -uo pipefail
cd "$(dirname "$0")/.."
bin=build/velunmira-cut
[ -x "$bin" ] || { echo "missing $bin: run scripts/build.sh" >&2; exit 2; }
rounds=${ROUNDS:-7}
out=$(mktemp -d /tmp/vm-bench-launch.XXXXXX)
trap 'rm -rf "$out"' EXIT
# The X server is started once by xrun; each round starts only the program, with fresh folders.
cat >"$out/round.sh" <<'ROUND'
#!/usr/bin/env bash
set -uo pipefail
for i in $(seq 1 "$ROUNDS"); do
  data=$(mktemp -d "$OUT/data.XXXXXX")
  log=$OUT/log$i
  : >"$log"
  t0=$(date +%s%3N)
  XDG_DATA_HOME=$data/data XDG_CONFIG_HOME=$data/config XDG_CACHE_HOME=$data/cache HOME=$data \
    VM_CONSOLE=1 "$BIN" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do grep -q 'home painted' "$log" && break; sleep 0.01; done
  t1=$(grep -o 'home painted [0-9]*' "$log" | head -n1 | awk '{print $3}')
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  [ -n "$t1" ] && echo $((t1 - t0)) || echo "round $i: no home painted line" >&2
done
ROUND
chmod +x "$out/round.sh"
times=$(OUT=$out BIN=$PWD/$bin ROUNDS=$rounds scripts/xrun.sh -t 300 -- "$out/round.sh" 2>/dev/null | grep -E '^[0-9]+$' | sort -n)
[ -n "$times" ] || { echo "BENCH launch: no round reached the home page" >&2; exit 1; }
n=$(echo "$times" | wc -l)
echo "BENCH launch → home painted (release build, empty data folder, $n rounds): best $(echo "$times" | head -n1) ms, median $(echo "$times" | sed -n "$(((n + 1) / 2))p") ms; all: $(echo $times)"
