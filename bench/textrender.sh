#!/usr/bin/env bash
# Median time of drawStyledText (two-line Chinese cue, outline, 1920 × 1080) in the real
# WebKitGTK engine of the development build. Needs scripts/build.sh --dev first.
exec "$(dirname "$0")/page.sh" textrender
