#!/usr/bin/env bash
# Downloads a 512 MiB object from the stand-in with http_get_file and with `curl -o`, five
# rounds each in turns, and compares the median times. Target: ours / curl <= 1.1.
source "$(dirname "$0")/net_lib.sh"
size_mib=${SIZE_MIB:-512}
rounds=${ROUNDS:-5}
openssl rand -out "$WORK/big.bin" $((size_mib * 1024 * 1024))
curl -s -T "$WORK/big.bin" "$ORIGIN/_standin/objects/bench/big.bin" >/dev/null
want=$(md5sum <"$WORK/big.bin" | cut -d' ' -f1)
rm "$WORK/big.bin"
url=$(presign GET bench/big.bin)

ours=() theirs=()
for _ in $(seq "$rounds"); do
  rm -f "$WORK/out.bin" "$WORK/out.bin.part"
  result=$("$BENCH" get "$url" "$WORK/out.bin")
  ours+=("$(json seconds "$result")")
  [ "$(md5sum <"$WORK/out.bin" | cut -d' ' -f1)" = "$want" ] || { echo "bad download"; exit 1; }
  rm -f "$WORK/curl.bin"
  start=$(date +%s.%N)
  curl -s -o "$WORK/curl.bin" "$url"
  theirs+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}")
m_curl=$(median "${theirs[@]}")
ratio=$(awk -v a="$m_ours" -v b="$m_curl" 'BEGIN {print a / b}')
printf 'download %s MiB: http_get_file %.2f s, curl -o %.2f s (medians of %s), ratio %.3f (target <= 1.1)\n' \
  "$size_mib" "$m_ours" "$m_curl" "$rounds" "$ratio"
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.1)}'
