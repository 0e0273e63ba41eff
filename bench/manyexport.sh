#!/usr/bin/env bash
# The export of a draft of FILES (default 200) distinct 0.5 s videos (see README): 导出 to the
# bar's first move and to the first ffmpeg, for a draft that knows where its pictures start and one
# made before; 取消导出 during the probes, to the run's end. ROUNDS (default 3) each. Needs
# scripts/build.sh --dev (BIN=path/to/a development build for another); files in bench/.media/many.
set -uo pipefail
cd "$(dirname "$0")/.."
node bench/manyseed.mjs media || exit 1
q() { node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$1"; }
BENCH_QUERY="media=$(q "$PWD/bench/.media/many")&files=${FILES:-200}&rounds=${ROUNDS:-3}&probed=${PROBED:-50}" BENCH_TIMEOUT=1800 \
  bench/page.sh manyexport
