#!/usr/bin/env bash
# file_md5 (one 1 MiB buffer, OpenSSL MD5) against md5sum on the same 1 GiB file, both from a
# warm page cache; best of three runs each, alternating. Target: ratio <= 1.15.
#   bench/file_md5.sh            (SIZE_MB=... for another size)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${SIZE_MB:-1024}
cmake -S . -B build >/dev/null
cmake --build build --target bench_file_md5 >/dev/null
dir=$(mktemp -d /tmp/vm-bench-md5.XXXXXX)
trap 'rm -rf "$dir"' EXIT
file="$dir/big file.bin"
head -c "${size_mb}M" /dev/urandom >"$file"
cat "$file" >/dev/null

# Prints nanoseconds taken; the command's output goes to $dir/out.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >"$dir/out"
  end=$(date +%s%N)
  echo $((end - start))
}
best_ref=""; best_ours=""
for _ in 1 2 3; do
  t=$(timed md5sum "$file"); ref=$(cut -c1-32 "$dir/out")
  [ -z "$best_ref" ] || [ "$t" -lt "$best_ref" ] && best_ref=$t
  t=$(timed build/bench_file_md5 "$file"); ours=$(cat "$dir/out")
  [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ] && best_ours=$t
  [ "$ref" = "$ours" ] || { echo "digests differ: md5sum $ref, file_md5 $ours" >&2; exit 1; }
done
awk -v r="$best_ref" -v o="$best_ours" -v mb="$size_mb" 'BEGIN {
  ratio = o / r
  printf "file_md5 %d MiB: md5sum %.3f s, file_md5 %.3f s, ratio %.3f (target <= 1.15)\n",
         mb, r / 1e9, o / 1e9, ratio
  exit ratio <= 1.15 ? 0 : 1
}'
