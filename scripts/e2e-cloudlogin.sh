#!/usr/bin/env bash
# Sign-in as a user does it, against the stand-in (VUZOZ_API): the member block's button, a typed
# phone number, the captcha stub, the SMS code typed digit by digit (the fourth submits), the
# nickname form; then a restart that is still signed in with auth.json at mode 0600, and a
# forced 401 that signs out and removes auth.json. VM_SHOTS=DIR keeps screenshots.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/devserver.sh
standin_out=$(mktemp /tmp/vm-standin.XXXXXX)
setsid node_modules/.bin/tsx tools/standin/main.ts --strict --exit-after-idle 60 >"$standin_out" 2>&1 </dev/null &
for _ in $(seq 1 100); do [ -s "$standin_out" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$standin_out")")
rm -f "$standin_out"
captcha=$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$origin/captcha/AliyunCaptcha.js?auto=1")
page="http://localhost:$port/e2e/proc/cloudlogin.html"

log=$(VUZOZ_API="$origin/api/cut" ORIGIN="$origin" PAGE="$page" CAPTCHA="$captcha" SHOTS="${VM_SHOTS:-}" VM_CONSOLE=1 \
  scripts/xrun.sh -t 180 -- bash -c '
  . scripts/walk.sh
  out=$VM_XDG/page.log
  auth=$XDG_DATA_HOME/com.velunmira.cut/auth.json
  phone=139$(printf "%08d" $((RANDOM * RANDOM % 100000000)))
  VM_DEV_URL="$PAGE?phase=login&phone=$phone&captcha=$CAPTCHA" build-dev/velunmira-cut >"$out" 2>&1 & pid=$!
  w=$(main_window)
  # Waits for step $1, then prints what it said last (a point is said again when it moves).
  ready() {
    for _ in $(seq 1 300); do grep -q "E2E ready $1" "$out" && break; grep -q "E2E error" "$out" && break; sleep 0.1; done
    sleep 0.3
    said "$1"
  }
  said() { grep -o "E2E ready $1 .*" "$out" | tail -n1 | cut -d" " -f4-; }
  shot() { [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png"; true; }
  # Types a nickname until the page says the field holds it: xdotool remaps a key for each
  # character outside the keymap, and under load the program may read one after the remap moved on.
  type_nick() {
    local n
    for n in 1 2 3; do
      xdotool key ctrl+a
      xdotool type --delay 60 "$1"
      for _ in $(seq 1 100); do
        [ "$(grep -o "E2E nick .*|" "$out" | tail -n1)" = "E2E nick $1|" ] && return
        sleep 0.1
      done
      echo "NICK typed again (attempt $n): $(grep -o "E2E nick .*|" "$out" | tail -n1)"
    done
  }
  # A click that lands while a busy machine is still mapping the window is lost: click again,
  # from elsewhere, where the page says the button is now, once the page said the last click
  # missed or it never got it within 15 s; never after one that opened the dialog, as a second
  # click would land on its mask and close it (the page waits 90 s for the dialog).
  open_login() {
    local n=0 said_n
    ready 1 >/dev/null
    while [ $n -lt 5 ]; do
      read -r x y <<<"$(said 1)"
      xdotool windowactivate --sync "$w" mousemove --window "$w" 5 5 mousemove --window "$w" "$x" "$y" click 1
      n=$((n + 1))
      for _ in $(seq 1 150); do
        grep -q "E2E ready 2" "$out" && return
        grep -q "E2E error" "$out" && return
        said_n=$(grep -c "E2E pressed" "$out")
        # The click reached the page and opened the dialog: only its focus is awaited now.
        if grep -q "E2E pressed [0-9]* open" "$out"; then
          for _ in $(seq 1 900); do grep -q "E2E ready 2" "$out" && return; grep -q "E2E error" "$out" && return; sleep 0.1; done
          return
        fi
        [ "$said_n" -ge "$n" ] && break
        sleep 0.1
      done
    done
  }
  open_login
  ready 2 >/dev/null
  xdotool type --delay 40 "+86 ${phone:0:3} ${phone:3:4} ${phone:7:4}"
  read -r x y <<<"$(ready 2b)"
  xdotool mousemove --window "$w" "$x" "$y" click 1
  ready 3 >/dev/null
  shot code
  code=$(curl -sf "$ORIGIN/_standin/sms?phone=$phone" | node -e "let s=\"\";process.stdin.on(\"data\",d=>s+=d).on(\"end\",()=>console.log(JSON.parse(s).code))")
  xdotool type --delay 80 "$code"
  ready 4 >/dev/null
  shot nickname
  type_nick "小测"
  xdotool key Return
  ready 5 >/dev/null
  shot signed-in
  wait $pid
  echo "MODE $(stat -c %a "$auth" 2>/dev/null)"
  VM_DEV_URL="$PAGE?phase=restore" build-dev/velunmira-cut >"$out.2" 2>&1
  grep -h "E2E" "$out.2" | sed "s/^/RESTART /"
  curl -sf -X PUT -d "{\"unauthorized\":true}" "$ORIGIN/_standin/service" >/dev/null
  VM_DEV_URL="$PAGE?phase=restore" build-dev/velunmira-cut >"$out.3" 2>&1
  grep -h "E2E" "$out.3" | sed "s/^/FORCED401 /"
  echo "AUTH-AFTER-401 $([ -e "$auth" ] && echo present || echo gone)"
  curl -sf -X PUT -d "{}" "$ORIGIN/_standin/service" >/dev/null
  # Again, then out through the member block and its question, with the mouse and Enter.
  out=$out.4
  phone=139$(printf "%08d" $((RANDOM * RANDOM % 100000000)))
  VM_DEV_URL="$PAGE?phase=login&then=logout&phone=$phone&captcha=$CAPTCHA" build-dev/velunmira-cut >"$out" 2>&1 & pid=$!
  w=$(main_window)
  open_login
  ready 2 >/dev/null
  # The field holds the number of the last code sent; typed over.
  xdotool key ctrl+a
  xdotool type --delay 40 "$phone"
  read -r x y <<<"$(ready 2b)"
  xdotool mousemove --window "$w" "$x" "$y" click 1
  ready 3 >/dev/null
  code=$(curl -sf "$ORIGIN/_standin/sms?phone=$phone" | node -e "let s=\"\";process.stdin.on(\"data\",d=>s+=d).on(\"end\",()=>console.log(JSON.parse(s).code))")
  xdotool type --delay 80 "$code"
  ready 4 >/dev/null
  type_nick "再来"
  xdotool key Return
  ready 5 >/dev/null
  read -r x y <<<"$(ready 6)"
  xdotool mousemove --window "$w" "$x" "$y" click 1
  ready 7 >/dev/null
  shot logout-question
  # Enter in the question stays signed in; Shift+Tab reaches 退出登录.
  xdotool key shift+Tab Return
  wait $pid
  grep -h "E2E" "$out" | sed "s/^/LOGOUT /"
  echo "AUTH-AFTER-LOGOUT $([ -e "$auth" ] && echo present || echo gone)"
  cat "$VM_XDG/page.log"' 2>&1)
fail=0
check() {
  if grep -qF -- "$1" <<<"$log"; then echo "  ok   $2"; else echo "  FAIL $2: $(grep -E "E2E|MODE|AUTH|CONSOLE" <<<"$log" | tail -n 20)"; fail=1; fi
}
check 'E2E signed-in {"user":"{\"nickname\":\"小测\"}","block":"小测","maskHidden":true}' "signed in with phone, captcha stub, code and nickname"
check "MODE 600" "auth.json is kept with mode 0600"
check 'RESTART' "the program started again"
check 'E2E user {"nickname":"小测"}' "after a restart still signed in"
check 'FORCED401' "the program started a third time"
grep -F 'FORCED401' <<<"$log" | grep -qF 'E2E user null' && echo "  ok   a forced 401 signs out" || { echo "  FAIL a forced 401 signs out"; fail=1; }
check "AUTH-AFTER-401 gone" "a forced 401 removes auth.json"
check 'E2E ready 7 退出云空间登录？' "signing out asks first"
check 'E2E signed-out {"block":"未登录"}' "signing out from the member block"
check "AUTH-AFTER-LOGOUT gone" "signing out removes auth.json"
exit $fail
