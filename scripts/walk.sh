# Shared by the release-build walks (scripts/e2e-*.sh), sourced inside their scripts/xrun.sh
# session after they set w, the program's main window.

# Waits up to $1 tenths of a second for a command to succeed.
until_ok() { local n=$1; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }

mainactive() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]; }
chooser() { local a; a=$(xdotool getactivewindow 2>/dev/null); [ -n "$a" ] && [ "$a" != "$w" ]; }
notactive() { [ "$(xdotool getactivewindow 2>/dev/null)" != "$1" ]; }

# A path typed into the native chooser once it has the focus, until it has gone (the program, or
# a question of it, has the focus again). The pauses let the chooser take the keys (its location
# field, its completion), which nothing outside it shows.
choose() {
  local c
  until_ok 200 chooser; c=$(xdotool getactivewindow); sleep 0.8
  xdotool key ctrl+l; sleep 0.5; xdotool type --delay 5 "$1"; sleep 1; xdotool key Return
  until_ok 200 notactive "$c"
}
