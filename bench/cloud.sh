#!/usr/bin/env bash
# A draft holding one file of SIZE_MIB (1024 by default) uploaded and downloaded through the
# transfer queue in the real program, against `curl -T` and `curl -o` of the same file to the
# same stand-in (run before and after the program, the faster taken: the machine may be busy).
# The upload's ratio leaves out hashing (the MD5 before planning), which curl does not do; the
# download's includes its MD5 check. Target: ratios <= 1.1.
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
presign() {
  curl -s -X POST -d "{\"method\":\"$1\",\"key\":\"$2\",\"ttl\":3600}" "$origin/_standin/presign" |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).url))'
}
# One curl round: seconds of the PUT and of the GET.
curl_round() {
  local key=bench/curl-$1.mp3 put get t0 t1 t2
  put=$(presign PUT "$key")
  t0=$(date +%s.%N); curl -sf -T "$work/big.mp3" "$put" >/dev/null; t1=$(date +%s.%N)
  get=$(presign GET "$key")
  curl -sf -o "$work/back.mp3" "$get"; t2=$(date +%s.%N)
  rm -f "$work/back.mp3"
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {print b - a, c - b}'
}

# The development server prepares the page's modules on its first load: warm it up first.
BENCH_QUERY=warm=1 bench/page.sh cloud >/dev/null || true
read -r cu1 cd1 <<<"$(curl_round 1)"
# The page's memory: resident size of the web process under this checkout's program, sampled
# every 100 ms; the base is taken 4 s after the process appears (the page has loaded and waits
# 5 s before it starts), the peak after that.
sample_page() {
  local start="" base="" peak=0 pid web rss now
  while :; do
    for pid in $(pgrep -f '^build-dev/velunmira-cut$' || true); do
      [ "$(readlink "/proc/$pid/cwd")" = "$root" ] || continue
      for web in $(pgrep -P "$pid" -f WebKitWebProcess || true); do
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$web/status" 2>/dev/null || true)
        [ -n "$rss" ] || continue
        now=$(date +%s%N)
        [ -n "$start" ] || start=$now
        if [ -z "$base" ]; then
          [ $(((now - start) / 1000000)) -ge 4000 ] && base=$rss && peak=$rss
        elif [ "$rss" -gt "$peak" ]; then
          peak=$rss
        fi
        [ -n "$base" ] && echo "$base $peak" >"$work/rss"
      done
    done
    sleep 0.1
  done
}
sample_page &
sampler=$!
result=$(VUZOZ_API="$origin/api/cut" BENCH_TIMEOUT=600 \
  BENCH_QUERY="login=$(enc "$login")&space=$(enc "$space")&file=$(enc "$work/big.mp3")" bench/page.sh cloud)
kill $sampler 2>/dev/null || true
read -r rss_first rss_peak <<<"$(cat "$work/rss" 2>/dev/null || echo "0 0")"
read -r cu2 cd2 <<<"$(curl_round 2)"
echo "$result"
json() { node -e 'const r=JSON.parse(process.argv[2].replace(/^BENCH /,""));console.log(r[process.argv[1]])' "$1" "$result"; }
awk -v up="$(json upload)" -v hash="$(json uploadHashing)" -v put="$(json put)" -v down="$(json download)" -v get="$(json get)" \
  -v cu1="$cu1" -v cu2="$cu2" -v cd1="$cd1" -v cd2="$cd2" -v n="$size_mib" -v r0="$rss_first" -v r1="$rss_peak" 'BEGIN {
  cu = cu1 < cu2 ? cu1 : cu2; cd = cd1 < cd2 ? cd1 : cd2; send = up - hash
  printf "upload %d MiB: queue %.2f s (hashing %.2f s, the PUT %.2f s, plan and commit %.2f s), curl -T %.2f s; ratio without hashing %.3f, the PUT alone %.3f\n", n, up, hash, put, send - put, cu, send / cu, put / cu
  printf "download %d MiB: queue %.2f s (the GET %.2f s, then its MD5 check), curl -o %.2f s; ratio %.3f, the GET alone %.3f\n", n, down, get, cd, down / cd, get / cd
  printf "page memory: web process %.0f MiB before the transfers, peak %.0f MiB, growth %.0f MiB (target <= 64)\n", r0 / 1024, r1 / 1024, (r1 - r0) / 1024
}'
