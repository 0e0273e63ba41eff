#!/usr/bin/env bash
# Timeline draw() and cue-list render()/update() on a 5,000-cue, 200-clip draft in the real
# WebKitGTK engine of the development build, the canvas 1600 × 290 CSS px at device pixel ratio
# 2 (GDK_SCALE=2). Needs scripts/build.sh --dev first.
GDK_SCALE=2 BENCH_TIMEOUT=${BENCH_TIMEOUT:-180} exec "$(dirname "$0")/page.sh" timeline
