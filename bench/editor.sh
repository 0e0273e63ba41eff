#!/usr/bin/env bash
# The editor page on a 5,000-cue, 200-clip draft in the real WebKitGTK engine of the development
# build: opening, a keystroke in a cue, split/insert/delete, undo and redo with every view's
# update. Needs scripts/build.sh --dev first.
BENCH_TIMEOUT=${BENCH_TIMEOUT:-240} exec "$(dirname "$0")/page.sh" editor
