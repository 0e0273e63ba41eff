#!/usr/bin/env bash
# A draft holding one file of SIZE_MIB (1024 by default) uploaded and downloaded through the
# transfer queue in the real program, against `curl -T` and `curl -o` of the same file to the
# same stand-in. The upload's figure excludes hashing (the MD5 before planning), which curl
# does not do; the download's includes its MD5 check. Target: ratios <= 1.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
size_mib=${SIZE_MIB:-1024}
work=$(mktemp -d /tmp/vm-bench-cloud.XXXXXX)
coproc STANDIN { exec node_modules/.bin/tsx tools/standin/main.ts --data "$work/standin" --exit-on-stdin-close; }
standin_pid=$STANDIN_PID
trap 'kill $standin_pid 2>/dev/null || true; wait $standin_pid 2>/dev/null || true; rm -rf "$work"' EXIT
read -r line <&"${STANDIN[0]}"
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$line")
openssl rand -out "$work/big.mp3" $((size_mib * 1024 * 1024))
user=$(curl -sf -X POST -d '{"nickname":"测速"}' "$origin/_standin/users")
login=$(node -e 'console.log(JSON.parse(process.argv[1]).login)' "$user")
space=$(node -e 'console.log(JSON.parse(process.argv[1]).spaces[0])' "$user")
enc() { node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$1"; }

result=$(VUZOZ_API="$origin/api/cut" BENCH_TIMEOUT=600 \
  BENCH_QUERY="login=$(enc "$login")&space=$(enc "$space")&file=$(enc "$work/big.mp3")" bench/page.sh cloud)
echo "$result"
json() { node -e 'const r=JSON.parse(process.argv[2].replace(/^BENCH /,""));console.log(r[process.argv[1]])' "$1" "$result"; }
up=$(json upload); hash=$(json uploadHashing); down=$(json download)

presign() {
  curl -s -X POST -d "{\"method\":\"$1\",\"key\":\"$2\",\"ttl\":3600}" "$origin/_standin/presign" |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).url))'
}
put=$(presign PUT bench/curl.mp3)
t0=$(date +%s.%N); curl -sf -T "$work/big.mp3" "$put" >/dev/null; t1=$(date +%s.%N)
get=$(presign GET bench/curl.mp3)
curl -sf -o "$work/back.mp3" "$get"; t2=$(date +%s.%N)
awk -v up="$up" -v hash="$hash" -v down="$down" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v n="$size_mib" 'BEGIN {
  cu = t1 - t0; cd = t2 - t1; send = up - hash
  printf "upload %d MiB: queue %.2f s (hashing %.2f s, sending and committing %.2f s), curl -T %.2f s, ratio %.3f\n", n, up, hash, send, cu, send / cu
  printf "download %d MiB: queue %.2f s (MD5 check included), curl -o %.2f s, ratio %.3f\n", n, down, cd, down / cd
}'
