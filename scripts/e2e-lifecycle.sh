#!/usr/bin/env bash
# Process-level checks: window and exit codes of the real program under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
ok() { echo "  ok   $*"; }
bad() { echo "  FAIL $*"; fail=1; }

# The release build shows its embedded page in one window of the configured size, and a close
# request through the window manager ends the process with status 0.
out=$(scripts/xrun.sh -t 60 -- bash -c '
  ulimit -Sn 256
  ./build/velunmira-cut & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  sleep 3
  echo "nofile $(awk "/^Max open files/ {print \$4, \$5}" /proc/$pid/limits) hard $(ulimit -Hn)"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  echo "geometry ${WIDTH}x${HEIGHT}"
  echo "title $(xdotool getwindowname "$w")"
  import -window root "${SHOT:-/tmp/vm-release.png}"
  . scripts/walk.sh
  quit_home; echo "exit $quit_status"' 2>/dev/null)
grep -q "geometry 1180x760" <<<"$out" && ok "window 1180x760" || bad "window size: $out"
grep -q "title Velunmira剪辑" <<<"$out" && ok "window title" || bad "title: $out"
grep -q "exit 0" <<<"$out" && ok "close request ends with 0" || bad "close: $out"
# ffmpeg inherits the limit: an export of many clips holds a file per clip.
read -r _ soft hard _ hardshell < <(grep "^nofile" <<<"$out")
[ "$hardshell" = unlimited ] && hardshell=0
want=$(( hardshell == 0 || hardshell > 65536 ? 65536 : hardshell ))
[ "$soft" = "$want" ] && ok "open-file limit raised from 256 to $soft" || bad "open-file limit: $(grep nofile <<<"$out")"

# A second start on the same data folder hands over: the running window comes to the front (out of
# the task bar), the second process ends (20 s at most) and changes no file of the data folder, a
# copy the first is making included; a start on a data folder of its own runs beside the first.
out=$(scripts/xrun.sh -t 120 -- bash -c '
  . scripts/walk.sh
  app=$XDG_DATA_HOME/com.velunmira.cut; mkdir -p "$app/drafts/a"
  printf "{\"id\":\"a\",\"name\":\"甲\",\"createdAt\":1,\"updatedAt\":1}" >"$app/drafts/a/draft.json"
  printf "{\"folders\":[{\"id\":\"f\",\"name\":\"夹\",\"parentId\":null,\"createdAt\":1}],\"at\":{\"a\":\"f\"}}" \
    >"$app/drafts/folders.json"
  snap() { (cd "$app" && find . -path ./webkit -prune -o -print0 | sort -z | xargs -0 ls -ld --time-style=+%s.%N); }
  shown() { [ "$(xdotool search --onlyvisible --name "^Velunmira剪辑\$" 2>/dev/null | wc -l)" = "$1" ]; }
  ./build/velunmira-cut & first=$!
  w=$(xdotool search --sync --onlyvisible --name "^Velunmira剪辑\$" | head -n1)
  # As a copy of the running program would be, half made: not the second start'"'"'s to remove.
  mkdir -p "$app/drafts/.b.copying" && echo "{}" >"$app/drafts/.b.copying/draft.json"
  before=$(snap)
  xdotool windowminimize --sync "$w"
  until_ok 100 shown 0 && echo "first minimized"
  t0=$(date +%s%N)
  timeout 20 ./build/velunmira-cut; code=$?
  echo "second start ended with $code after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  until_ok 100 mainactive && echo "first window in front"
  shown 1 && echo "one window shown"
  [ "$(snap)" = "$before" ] && echo "data folder unchanged"
  kill -0 $first && echo "first still running"
  XDG_DATA_HOME=$VM_XDG/other ./build/velunmira-cut & other=$!
  until_ok 300 shown 2 && echo "another data folder runs beside it"
  kill $other $first; wait' 2>/dev/null)
grep -q "second start ended with 0 after" <<<"$out" && ok "a second start ends ($(grep -o "after .* ms" <<<"$out"))" \
  || bad "second start: $out"
grep -q "first minimized" <<<"$out" && grep -q "first window in front" <<<"$out" \
  && grep -q "one window shown" <<<"$out" \
  && grep -q "first still running" <<<"$out" && ok "one window, the first brought to the front" || bad "handover: $out"
grep -q "data folder unchanged" <<<"$out" && ok "the second start changes no file" || bad "data folder changed: $out"
grep -q "another data folder runs beside it" <<<"$out" && ok "a data folder of its own runs side by side" \
  || bad "side by side: $out"

# The cache folder may be the data folder: the same XDG folder, or the cache's folder a link to
# the data one. The program's window shows within 15 s all the same, and a close ends with 0.
out=$(scripts/xrun.sh -t 120 -- bash -c '
  within() { local end=$(( $(date +%s%N) + $1 * 1000000000 )); shift
             while [ "$(date +%s%N)" -lt $end ]; do "$@" && return 0; sleep 0.1; done; return 1; }
  found() { w=$(xdotool search --onlyvisible --name "^Velunmira剪辑\$" 2>/dev/null | head -n1); [ -n "$w" ]; }
  for how in same linked; do
    data=$VM_XDG/$how-data cache=$VM_XDG/$how-data
    if [ $how = linked ]; then
      cache=$VM_XDG/$how-cache; mkdir -p "$data/com.velunmira.cut" "$cache"
      ln -s "$data/com.velunmira.cut" "$cache/com.velunmira.cut"
    fi
    XDG_DATA_HOME=$data XDG_CACHE_HOME=$cache ./build/velunmira-cut & pid=$!
    if within 15 found; then
      echo "$how: window shown"
      # Asked again while the program runs: a key sent while the session is still settling
      # can go astray on a busy machine.
      for _ in 1 2 3 4; do
        xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
        within 5 eval "! kill -0 $pid 2>/dev/null" && break
      done
    fi
    kill -9 $pid 2>/dev/null; wait $pid; echo "$how: exit $?"
  done' 2>/dev/null)
for how in same linked; do
  grep -q "$how: window shown" <<<"$out" && grep -q "$how: exit 0" <<<"$out" \
    && ok "cache folder $how as the data folder: window shown, close ends with 0" \
    || bad "cache folder $how as the data folder: $out"
done

# A refused start says why in a window of its own, naming the folder, within 10 s, and ends with
# 101 once the window is closed; the running program is left as it was. Two refusals: a start
# from another session (its own bus) on a data folder in use; a start on the same bus while the
# running program does not answer (stopped).
out=$(scripts/xrun.sh -t 180 -- bash -c '
  . scripts/walk.sh
  within() { local end=$(( $(date +%s%N) + $1 * 1000000000 )); shift
             while [ "$(date +%s%N)" -lt $end ]; do "$@" && return 0; sleep 0.1; done; return 1; }
  titled() { r=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1); [ -n "$r" ]; }
  app=$XDG_DATA_HOME/com.velunmira.cut; mkdir -p "$app/drafts/a"
  printf "{\"id\":\"a\",\"name\":\"甲\",\"createdAt\":1,\"updatedAt\":1}" >"$app/drafts/a/draft.json"
  snap() { (cd "$app" && find . -path ./webkit -prune -o -print0 | sort -z | xargs -0 ls -ld --time-style=+%s.%N); }
  # Starts a refused program in the background ($1: its log, the rest: the command), waits for
  # its window titled $title, closes it and prints what the program did.
  refused() {
    local log=$1; shift
    t0=$(date +%s%N)
    "$@" 2>"$log" & p=$!
    if within 10 titled "$title"; then
      echo "$case: window after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
      [ "$(xdotool getwindowpid "$r")" != "$first" ] && echo "$case: the window is not the first program'"'"'s"
      xdotool windowactivate --sync "$r" key --clearmodifiers Escape
    elif ! kill -0 $p 2>/dev/null; then
      echo "$case: ended without a window"
    fi
    within 20 eval "! kill -0 $p 2>/dev/null"; kill -9 $p 2>/dev/null; wait $p; echo "$case: exit $?"
    grep -qF "$folder" "$log" && echo "$case: names the folder"
  }
  ./build/velunmira-cut & first=$!
  w=$(main_window)
  until_ok 300 titled Velunmira剪辑
  before=$(snap)
  folder="数据文件夹: $app"

  case=session title="启动失败: 这个数据文件夹正由另一个 Velunmira剪辑 使用"
  refused /tmp/vm-refused-$$.log dbus-run-session -- ./build/velunmira-cut
  kill -0 $first && [ "$(snap)" = "$before" ] && echo "$case: the first runs untouched"

  case=stopped title="启动失败: 这个数据文件夹正由另一个 Velunmira剪辑 使用，它没有响应"
  kill -STOP $first
  refused /tmp/vm-refused-$$.log ./build/velunmira-cut
  kill -CONT $first
  # Answering again, the first takes a later start over: it was left as it was.
  timeout 30 ./build/velunmira-cut && kill -0 $first && [ "$(snap)" = "$before" ] \
    && echo "$case: the first runs untouched"

  rm -f /tmp/vm-refused-$$.log
  kill $first; wait $first' 2>/dev/null)
for c in session stopped; do
  grep -q "$c: window after" <<<"$out" && grep -q "$c: exit 101" <<<"$out" \
    && grep -q "$c: names the folder" <<<"$out" \
    && ok "refused start ($c): $(grep -o "window after .* ms" <<<"$(grep "^$c:" <<<"$out")"), names the folder, ends with 101" \
    || bad "refused start ($c): $out"
done
grep -q "session: the window is not the first program's" <<<"$out" \
  && grep -q "session: the first runs untouched" <<<"$out" \
  && grep -q "stopped: the first runs untouched" <<<"$out" \
  && ok "the running program is left as it was" || bad "the first after refusals: $out"

# A data and cache folder whose path is not UTF-8 is the folder used, as the bytes it is: the
# release build lists the draft placed there, the page's writes (JSON paths and the x-path header)
# and media addresses reach it, a new draft is made in it and, on the next start, listed beside
# the first, which opens; the page's own storage is kept there too. Nothing is made beside the
# folder, nor in the working folder (WebKit's fallback for a folder it cannot take).
out=$(scripts/xrun.sh -t 240 -- bash -c '
  . scripts/pageask.sh; . scripts/walk.sh
  odd=$VM_XDG/$(printf "数据\\377目录"); app=$odd/com.velunmira.cut; mkdir -p "$app/drafts/a"
  printf "{\"id\":\"a\",\"name\":\"甲\",\"createdAt\":1,\"updatedAt\":1}" >"$app/drafts/a/draft.json"
  export XDG_DATA_HOME=$odd XDG_CACHE_HOME=$odd/cache
  beside=$(ls -A "$VM_XDG") here=$(ls -A)
  rows="[...document.querySelectorAll(\"#draft-rows tr.draft\")]"
  start_home
  [ "$(ask_until true "$rows.some((r) => r.textContent.includes(\"甲\"))")" = true ] && echo "listed"
  got=$(ask "(async () => {
    const dir = $rows.find((r) => r.textContent.includes(\"甲\")).dataset.dir;
    const post = (name, type, body, more) => fetch(\"ipc://localhost/\" + name, {method: \"POST\", headers: {\"Content-Type\": type, ...more}, body});
    const a = await post(\"write_text_atomic\", \"application/json\", JSON.stringify({path: dir + \"/note.txt\", content: \"写\"}));
    const b = await post(\"write_file\", \"application/octet-stream\", new Uint8Array([1, 2, 3]), {\"x-path\": encodeURIComponent(dir + \"/bytes.bin\")});
    const m = await fetch(window.__vmHost.mediaBase + dir.split(\"/\").map(encodeURIComponent).join(\"/\") + \"/draft.json\");
    return [a.status, b.status, m.status, (await m.text()).includes(\"甲\")].join(\" \");
  })()")
  [ "$got" = "200 200 200 true" ] && [ "$(cat "$app/drafts/a/note.txt")" = 写 ] \
    && [ "$(od -An -tu1 "$app/drafts/a/bytes.bin" | tr -s " ")" = " 1 2 3" ] && echo "written and served"
  made() { [ "$(ls "$app"/drafts/*/draft.json 2>/dev/null | wc -l)" = 2 ]; }
  [ "$(ask "(localStorage.setItem(\"vm-kept\", \"留\"), true)")" = true ]
  click_steady "document.getElementById(\"btn-new\")"
  until_ok 200 made && echo "new draft made"
  kill $pid; wait $pid
  pageask_reset
  start_home
  [ "$(ask_until 2 "$rows.length")" = 2 ] && echo "both listed"
  [ "$(ask "localStorage.getItem(\"vm-kept\")")" = 留 ] && [ -d "$app/webkit" ] && echo "storage kept"
  click_steady "$rows.find((r) => r.textContent.includes(\"甲\"))"
  [ "$(ask_until 甲 "window.vm?.store?.draft?.name ?? \"\"")" = 甲 ] && echo "opened"
  kill $pid; wait $pid
  [ "$(ls -A "$VM_XDG")" = "$beside" ] && [ "$(ls -A)" = "$here" ] && echo "nothing beside"
  echo "got: $got"' 2>/dev/null)
for c in listed "written and served" "new draft made" "both listed" "storage kept" opened \
  "nothing beside"; do
  grep -qx "$c" <<<"$out" && ok "a data folder whose path is not UTF-8: $c" || bad "not UTF-8 ($c): $out"
done

. scripts/devserver.sh

run_mode() {
  local mode=$1; shift
  VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/lifecycle.html?mode=$mode" \
    scripts/xrun.sh -t 60 -- env "$@" build-dev/velunmira-cut 2>&1
}
run_mode exit3 >/dev/null; code=$?
[ "$code" = 3 ] && ok "exit_app 3 ends with 3" || bad "exit_app 3 ended with $code"
run_mode close >/dev/null; code=$?
[ "$code" = 0 ] && ok "page close ends with 0" || bad "page close ended with $code"
log=$(run_mode close-prevented); code=$?
if [ "$code" = 0 ] && grep -q "still alive after refused close (asked 1)" <<<"$log"; then
  ok "page decides on the close request"
else
  bad "close-prevented: exit $code; $log"
fi
cfg=$(mktemp); printf '{"suite":"ui"}' >"$cfg"
log=$(run_mode selftest VUZOZ_SELFTEST="$cfg"); code=$?
rm -f "$cfg"
grep -q 'selftest_config "{\\"suite\\":\\"ui\\"}"' <<<"$log" && [ "$code" = 0 ] \
  && ok "selftest_config reads the named file" || bad "selftest: exit $code; $log"
# Native dialogs answer the page: yes, no, a cancelled open, a save with a typed name.
log=$(VM_CONSOLE=1 VM_DEV_URL="http://localhost:$port/e2e/proc/lifecycle.html?mode=dialogs" \
  scripts/xrun.sh -t 90 -- bash -c '
  build-dev/velunmira-cut & pid=$!
  answer() { w=$(xdotool search --sync --name "^$1\$" | head -n1); sleep 0.5;
             xdotool windowactivate --sync "$w" key $2; sleep 0.5; }
  # Enter takes the safe default (no); the yes button is the last one, reached with Tab.
  answer vm-ask "Tab Return"
  answer vm-ask Return
  answer vm-open Escape
  answer vm-save Return
  wait $pid' 2>&1)
grep -q 'E2E dialogs {"yes":true,"no":false,"opened":null,"saved":"/tmp/vm-save-target.txt","videos":true}' <<<"$log" \
  && ok "dialogs answer the page" || bad "dialogs: $(grep -E 'E2E|CONSOLE' <<<"$log")"

exit $fail
