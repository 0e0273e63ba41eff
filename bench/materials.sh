#!/usr/bin/env bash
# The materials panel and the SRT import in the real WebKitGTK engine of the development build:
# a 20,000-cue SRT until listed, drawn and editable; 500 tiles; 50 pictures imported at once.
# Needs scripts/build.sh --dev first.
BENCH_TIMEOUT=${BENCH_TIMEOUT:-240} exec "$(dirname "$0")/page.sh" materials
