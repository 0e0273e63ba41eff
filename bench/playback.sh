#!/usr/bin/env bash
# Waveform pyramid, drawWave over the zoom range, and one audio scheduling pass, in the real
# WebKitGTK engine of the development build. Needs scripts/build.sh --dev first.
exec "$(dirname "$0")/page.sh" playback
