# Shared by the release-build walks (scripts/e2e-*.sh), sourced inside their scripts/xrun.sh
# session after scripts/pageask.sh. The helpers use w, the program's main window (start_home sets it).

# Starts the release build answering the page's questions (scripts/pageask.sh), sets pid and w,
# and waits for the home list with the window in front.
start_home() {
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"
}

# Waits up to $1 tenths of a second for a command to succeed.
until_ok() { local n=$1; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }

# Alt+F4 goes to the window openbox has in front; on a busy machine a single one can go astray,
# and a walk then waiting for the program would wait until its guard ends the session unsaid.
# close_editor: Alt+F4 in the editor, once more if the home page has not come back.
close_editor() {
  xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
  home_ready >/dev/null
  [ "$(ask 'document.getElementById("editor").hidden')" = true ] && return 0
  echo "step: the editor still open after Alt+F4, asked again"
  xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
  home_ready
}
# quit_home: Alt+F4 on the home page, asked again every 5 s while the program runs, for up to
# 60 s; its exit status in quit_status, or says it did not end and ends it.
quit_home() {
  for _ in $(seq 12); do
    xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
    # bash reaps its ended children itself, keeping their status for wait.
    until_ok 50 eval '! kill -0 "$pid" 2>/dev/null' && { wait "$pid"; quit_status=$?; return 0; }
  done
  echo "step: the program still ran 60 s after Alt+F4 on the home page: killed"
  kill -9 "$pid"; wait "$pid" 2>/dev/null; quit_status=$?
  return 1
}

mainactive() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]; }
chooser() { local a; a=$(xdotool getactivewindow 2>/dev/null); [ -n "$a" ] && [ "$a" != "$w" ]; }
notactive() { [ "$(xdotool getactivewindow 2>/dev/null)" != "$1" ]; }

# The clipboard's text, and the clipboard emptied (ui/e2e/proc/clipread.c, built once a session).
[ -x "$VM_XDG/clipread" ] || gcc -o "$VM_XDG/clipread" ui/e2e/proc/clipread.c $(pkg-config --cflags --libs gtk+-3.0)
clipboard() { timeout 60 "$VM_XDG/clipread" "$@"; }
shown() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

# A path picked in the native chooser: once the chooser has the focus, the path is typed into its
# location field until the field holds it whole (copied out of it: keys sent before the chooser
# takes them are lost, and nothing else outside it shows what it holds), then Return; typed again
# while the chooser is still there. Returns once the chooser has gone, within about 3 minutes on a
# busy machine; what the pick leads to is for the caller to wait for. --save: the chooser saves,
# and its name field has the focus already.
choose() {
  local save="" c
  [ "$1" = --save ] && { save=1; shift; }
  until_ok 600 chooser || return 1
  c=$(xdotool getactivewindow)
  for _ in $(seq 60); do
    shown "$c" || return 0
    # Keys go where the focus is: only into the chooser.
    if [ "$(xdotool getactivewindow 2>/dev/null)" = "$c" ]; then
      clipboard clear
      [ -n "$save" ] || xdotool key ctrl+l
      xdotool key ctrl+a; xdotool type --delay 5 "$1"; xdotool key ctrl+a ctrl+c
      if [ "$(clipboard)" = "$1" ]; then
        # The location field's completion can take a first Return for itself: Return again, the
        # field still holding the path, every 5 s while the chooser has the focus.
        for _ in $(seq 6); do
          [ "$(xdotool getactivewindow 2>/dev/null)" = "$c" ] && xdotool key Return
          until_ok 50 eval "! shown $c" && return 0
        done
      fi
    fi
    sleep 0.3
  done
  return 1
}

# The pointer put on an element where the page shows it (needs scripts/pageask.sh): $1 a
# JavaScript expression for the element, $2 and $3 the point as fractions of its box (its centre
# unless given). Fails, and clicks nothing, when the page has no such element.
point_at() {
  local x y
  read -r x y <<<"$(ask "(() => { const r = ($1).getBoundingClientRect(); return Math.round(r.left + r.width * ${2:-0.5}) + \" \" + Math.round(r.top + r.height * ${3:-0.5}); })()")"
  xdotool mousemove --window "$w" "$x" "$y" 2>/dev/null
}
click_at() { point_at "$@" && xdotool click 1; }

# point_at once the element holds still where the page shows it: its point read until two readings
# agree and the element itself is there (not something opening over it), for about 10 s. For pages
# that may still be laying out (a dialog opening, a list filling in, a button shown on hover); fails,
# and moves nothing, when the element never shows.
steady_at() {
  local was="" now
  for _ in $(seq 50); do
    now=$(ask "(() => { const e = ($1); if (!e) return \"none\"; const r = e.getBoundingClientRect(); const x = Math.round(r.left + r.width * ${2:-0.5}), y = Math.round(r.top + r.height * ${3:-0.5}); return r.width > 0 && r.height > 0 && e.contains(document.elementFromPoint(x, y)) ? x + \" \" + y : \"covered\"; })()")
    if [[ $now =~ ^[0-9]+\ [0-9]+$ ]] && [ "$now" = "$was" ]; then
      xdotool mousemove --window "$w" $now 2>/dev/null
      return
    fi
    was=$now
    sleep 0.1
  done
  return 1
}
click_steady() { steady_at "$@" && xdotool click 1; }

# Prints the id of the program's main window once it has one, within 60 s. (A search with --sync
# can end empty-handed when another window of the program goes while it is being looked at.)
main_window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --name "^Velunmira剪辑$" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
