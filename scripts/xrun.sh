#!/usr/bin/env bash
# Runs a command inside a private X session (Xvfb + openbox + its own D-Bus session) with
# throw-away XDG folders and HOME, under a time limit.
#   scripts/xrun.sh [-t SECONDS] [-k] -- COMMAND...
# -k keeps the XDG folders (their path is printed). The variables VM_XDG and DISPLAY are
# exported to COMMAND.
set -euo pipefail
limit=120
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    -t) limit=$2; shift 2 ;;
    -k) keep=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
tmp=$(mktemp -d /tmp/vm-xrun.XXXXXX)
mkdir -p "$tmp/data" "$tmp/cache" "$tmp/home" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  # A web process of the program may still be writing its shader cache for a moment; the
  # command's own status must not turn into the removal's.
  if [ "$keep" = 0 ]; then
    rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null; } || true
  else
    echo "kept: $tmp" >&2
  fi
}
trap cleanup EXIT
# Xvfb picks a free display itself, so parallel runs never collide.
exec 3> "$tmp/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$tmp/display")"
export DISPLAY=$display XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache HOME=$tmp/home \
  XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime VM_XDG=$tmp
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
status=0
# The command starts once openbox manages the screen (it then names itself on the root window):
# a key it binds (Alt+F4) sent before that reaches the window instead, which ignores it.
timeout --kill-after=10 "$limit" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  exec "$@"' xrun "$@" || status=$?
exit $status
