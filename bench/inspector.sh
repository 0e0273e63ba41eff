#!/usr/bin/env bash
# The style inspector in the real WebKitGTK engine of the development build on a 5,000-cue
# draft: a drag of the size slider until the stage is repainted, and a keystroke in the cue
# list with the inspector open until the row, the stage and the panel are updated.
# Needs scripts/build.sh --dev first.
BENCH_TIMEOUT=${BENCH_TIMEOUT:-180} exec "$(dirname "$0")/page.sh" inspector
