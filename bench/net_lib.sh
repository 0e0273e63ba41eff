# Shared by the network benchmarks: builds bench_net, starts the stand-in on a free port.
# Sets BENCH (the executable), ORIGIN, WORK (a scratch folder removed on exit).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_net -j"$(nproc)" >/dev/null
BENCH=$root/build/bench_net
WORK=$(mktemp -d /tmp/vm-bench.XXXXXX)
coproc STANDIN { exec node_modules/.bin/tsx tools/standin/main.ts --data "$WORK/standin" --exit-on-stdin-close; }
standin_pid=$STANDIN_PID
cleanup() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
read -r line <&"${STANDIN[0]}"
ORIGIN=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$line")

# presign METHOD KEY -> address
presign() {
  curl -s -X POST -d "{\"method\":\"$1\",\"key\":\"$2\",\"ttl\":3600}" "$ORIGIN/_standin/presign" |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).url))'
}

# json FIELD JSON -> value
json() { node -e 'console.log(JSON.parse(process.argv[2])[process.argv[1]])' "$1" "$2"; }
