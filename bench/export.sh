#!/usr/bin/env bash
# Export benchmarks through the real program: single-clip exports at 1080p and 4K against a plain
# transcode and against ffmpeg's own subtitle burn-in (wall time and peak memory as ratios), and
# the peak memory and time of 100-clip and 1,000-clip exports. Several minutes.
#   bench/export.sh [single1080|single2160|clips100|clips100-720p|clips1000]   (default: all)
# Needs scripts/build.sh --dev first. Media are made once in bench/.media (not committed).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut: run scripts/build.sh --dev" >&2; exit 2; }
media=$PWD/bench/.media
mkdir -p "$media"
# Camera-like H.264 with a keyframe every 2 s, BT.709, with sound.
make_source() {
  [ -s "$media/$1" ] && return 0
  local seconds=${3:-180}
  echo "making $1" >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=30:duration=$seconds" \
    -f lavfi -i sine=frequency=440:duration=$seconds -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -shortest "$media/$1.tmp.mp4" &&
    mv "$media/$1.tmp.mp4" "$media/$1"
}
make_source src1080.mp4 1920x1080 || exit 1
make_source src2160.mp4 3840x2160 60 || exit 1
make_source src720.mp4 1280x720 || exit 1
make_source src360.mp4 640x360 || exit 1
out=$(mktemp -d /tmp/vm-bench-export.XXXXXX)
ln -s "$media"/src*.mp4 "$out/"

# Peak resident memory (VmHWM) of every ffmpeg of this run, sampled every 0.2 s with the time;
# the page names the time window of each export, also one made of several ffmpeg runs.
peaks=$out/peaks.txt
(
  while sleep 0.2; do
    now=$(date +%s%3N)
    for pid in $(pgrep -x ffmpeg); do
      hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) || continue
      # Only this run's: other programs on the machine may run ffmpeg too.
      case $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") in *"$out"/*) [ -n "$hwm" ] && echo "$now $hwm" ;; esac
    done
  done >>"$peaks"
) &
sampler=$!

trap 'kill $sampler 2>/dev/null; rm -rf "$out"' EXIT
dir=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$out")
BENCH_QUERY="dir=$dir&only=${1:-}" BENCH_TIMEOUT=7200 bench/page.sh export | tee "$out/bench.txt" | grep -v '^BENCH window '
kill $sampler 2>/dev/null
# Each export's peak: the largest sum, over one sample, of the peaks of the ffmpeg running then
# (pieces may run side by side).
grep '^BENCH window ' "$out/bench.txt" | while read -r _ _ name t0 t1; do
  awk -v a="$t0" -v b="$t1" -v n="$name" '$1 >= a && $1 <= b + 300 { sum[$1] += $2 }
    END { for (t in sum) if (sum[t] > p) p = sum[t]; printf "%s %.3f\n", n, p / 1048576 }' "$peaks"
done >"$out/peaks-by-name.txt"
sed 's/^\(.*\) \(.*\)$/BENCH peak memory of ffmpeg while making \1: \2 GB/' "$out/peaks-by-name.txt"
# Single-clip memory ratios: the export's peak against the plain transcode's and the burn-in's
# (each the smallest over the rounds).
for tag in 1080p 2160p; do
  awk -v t="$tag" '
    { split($1, p, "-") } p[2] == t {
      if (!(p[1] in m) || $2 < m[p[1]]) m[p[1]] = $2 }
    END { if ("export" in m && m["plain"] > 0)
      printf "BENCH %s peak memory: export %.2f GB, plain transcode %.2f GB, subtitle burn-in %.2f GB; ratio to plain %.2f (target <= 1.5)\n",
        t, m["export"], m["plain"], m["burn"], m["export"] / m["plain"] }' "$out/peaks-by-name.txt"
done
