#!/usr/bin/env bash
# waveform and decode_pcm against the bare ffmpeg commands they wrap (output to /dev/null), on a
# 60-minute AAC file. Each ratio is measured in one process, alternating the two, fastest of REPS.
#   bench/media.sh        (REPS=5 by default; the file is made once in $BENCH_CACHE)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_media >/dev/null
reps=${REPS:-5}
cache=${BENCH_CACHE:-/tmp/vm-bench}
mkdir -p "$cache"
src="$cache/hour.m4a"
if [ ! -s "$src" ]; then
  echo "making a 60-minute AAC file in $src ..."
  ffmpeg -v error -y -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=3600" \
    -ac 2 -c:a aac -b:a 128k "$src.part.m4a"
  mv "$src.part.m4a" "$src"
fi
log=$(mktemp /tmp/vm-bench-time.XXXXXX)
trap 'rm -f "$log"' EXIT

echo "waveform of 60 min AAC (target ratio <= 1.05, memory <= 32 MB):"
/usr/bin/time -v -o "$log" build/bench_media waveform "$src" "$reps"
# The largest of this process and the ffmpeg children it waited for.
echo "  peak memory with ffmpeg: $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log") KiB"
echo "decode_pcm of 10.5 s from the middle (target ratio <= 1.1):"
build/bench_media decode "$src" 1795 10.5 $((reps * 6))
