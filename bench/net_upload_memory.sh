#!/usr/bin/env bash
# Uploads a 1 GiB file to the stand-in through http_put_file and reports how far the peak
# resident memory rose above where it started. The body is streamed: target < 64 MiB.
source "$(dirname "$0")/net_lib.sh"
size_mib=${SIZE_MIB:-1024}
openssl rand -out "$WORK/big.bin" $((size_mib * 1024 * 1024))
result=$("$BENCH" put "$(presign PUT bench/big.bin)" "$WORK/big.bin")
echo "$result"
status=$(json status "$result")
grow_mib=$(( ($(json rss_peak_kb "$result") - $(json rss_before_kb "$result")) / 1024 ))
seconds=$(json seconds "$result")
echo "upload ${size_mib} MiB: status $status, ${seconds} s, peak RSS grew by ${grow_mib} MiB (target < 64)"
[ "$status" = 200 ] && [ "$grow_mib" -lt 64 ]
