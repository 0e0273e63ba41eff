#!/usr/bin/env bash
# A whole cloud cycle against the stand-in with curl alone: sign in with captcha and SMS code,
# name oneself, create a space and a work, plan and PUT the files, commit version 1, let another
# member commit, meet the 409 conflict, then download and compare every byte.
#   tools/standin/cloud-cycle.sh            starts its own stand-in
#   STANDIN_ORIGIN=http://127.0.0.1:N tools/standin/cloud-cycle.sh   uses a running one
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/vm-cycle.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${STANDIN_ORIGIN:-}" ]; then
  node "$root/node_modules/tsx/dist/cli.mjs" "$root/tools/standin/main.ts" --strict --exit-after-idle 60 >"$work/standin.out" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 100); do [ -s "$work/standin.out" ] && break; sleep 0.1; done
  STANDIN_ORIGIN=$(grep -o '"origin":"[^"]*"' "$work/standin.out" | cut -d'"' -f4)
fi
origin=$STANDIN_ORIGIN
api="$origin/api/cut"

fail() { echo "cloud cycle: FAIL: $*" >&2; exit 1; }
# First value of a JSON text member: field NAME < json
field() { grep -o "\"$1\":\"[^\"]*\"" | head -n1 | cut -d'"' -f4; }
num() { grep -o "\"$1\":[0-9]*" | head -n1 | cut -d: -f2; }
# call METHOD PATH [BODY]: prints the body, then a last line with the status.
call() {
  local args=(-s -X "$1" -w '\n%{http_code}' "$api$2")
  [ -n "${token:-}" ] && args+=(-H "Authorization: Bearer $token")
  [ $# -ge 3 ] && args+=(-H "Content-Type: application/json" --data-binary "$3")
  curl "${args[@]}"
}
# expect STATUS METHOD PATH [BODY]: the body, failing unless the status matches.
expect() {
  local want=$1; shift
  local out; out=$(call "$@")
  local status=${out##*$'\n'}
  [ "$status" = "$want" ] || fail "$1 $2 answered $status, wanted $want: ${out%$'\n'*}"
  printf '%s' "${out%$'\n'*}"
}

phone=138$(printf '%08d' $((RANDOM * RANDOM % 100000000)))
token=""
expect 200 POST /sms "{\"phone\":\"$phone\",\"captcha\":\"standin-captcha-pass\"}" >/dev/null
code=$(curl -sf "$origin/_standin/sms?phone=$phone" | field code)
login=$(expect 200 POST /sms-login "{\"phone\":\"$phone\",\"code\":\"$code\"}")
token=$(printf '%s' "$login" | field token)
[ -n "$token" ] || fail "no token in $login"
expect 200 PUT /me '{"nickname":"循环"}' >/dev/null
echo "signed in as $phone"

space=$(expect 200 POST /spaces '{"name":"循环空间"}' | field id)
work_id=$(expect 200 POST "/spaces/$space/works" '{"name":"第一部","folderId":null}' | field id)
echo "space $space, work $work_id"

head -c 300000 /dev/urandom >"$work/a.mp3"
printf '1\n00:00:01,000 --> 00:00:02,000\n你好\n' >"$work/a.srt"
files=""
for f in a.mp3 a.srt; do
  md5=$(md5sum "$work/$f" | cut -d' ' -f1)
  size=$(wc -c <"$work/$f")
  files+="${files:+,}{\"md5\":\"$md5\",\"ext\":\"${f##*.}\",\"size\":$size}"
  eval "md5_${f%%.*}_${f##*.}=$md5"
done
plan=$(expect 200 POST "/spaces/$space/works/$work_id/uploads" "{\"files\":[$files]}")
sent=0
for f in a.mp3 a.srt; do
  md5=$(md5sum "$work/$f" | cut -d' ' -f1)
  item=$(printf '%s' "$plan" | grep -o "{\"name\":\"$md5\.${f##*.}\"[^}]*}[^}]*}")
  if printf '%s' "$item" | grep -q '"exists":true'; then continue; fi
  url=$(printf '%s' "$item" | field url)
  digest=$(printf '%s' "$item" | field Content-MD5)
  status=$(curl -s -o "$work/put.out" -w '%{http_code}' -T "$work/$f" "$url" \
    -H "Content-MD5: $digest" -H "x-oss-forbid-overwrite: true")
  [ "$status" = 200 ] || fail "PUT $f answered $status: $(cat "$work/put.out")"
  sent=$((sent + 1))
done
echo "stored $sent files"
media="\"$md5_a_mp3.mp3\",\"$md5_a_srt.srt\""
draft="{\"name\":\"第一部\",\"materials\":[{\"kind\":\"audio\",\"md5\":\"$md5_a_mp3\",\"path\":\"\"},{\"kind\":\"srt\",\"md5\":\"$md5_a_srt\",\"path\":\"\"}]}"
v1=$(expect 200 POST "/spaces/$space/works/$work_id/versions" "{\"baseVersion\":0,\"draft\":$draft,\"media\":[$media]}")
[ "$(printf '%s' "$v1" | num version)" = 1 ] || fail "first commit: $v1"
echo "committed version 1"

curl -sf -X POST "$origin/_standin/spaces/$space/works/$work_id/bump" -d '{}' >/dev/null
conflict=$(expect 409 POST "/spaces/$space/works/$work_id/versions" "{\"baseVersion\":1,\"draft\":$draft,\"media\":[$media]}")
[ "$(printf '%s' "$conflict" | num version)" = 2 ] || fail "conflict details: $conflict"
printf '%s' "$conflict" | grep -q '"updatedBy":{"name":"别人"' || fail "conflict names no one: $conflict"
echo "another member's version 2 refused the commit on version 1: 409"

down=$(expect 200 GET "/spaces/$space/works/$work_id/download")
[ "$(printf '%s' "$down" | num version)" = 2 ] || fail "download version: $down"
doc_url=$(printf '%s' "$down" | field draft)
[ "$(curl -sf "$doc_url")" = "$draft" ] || fail "the draft document came back changed"
for f in a.mp3 a.srt; do
  md5=$(md5sum "$work/$f" | cut -d' ' -f1)
  url=$(printf '%s' "$down" | grep -o "{\"name\":\"$md5\.${f##*.}\",\"url\":\"[^\"]*\"" | field url)
  [ -n "$url" ] || fail "$f is not among the media: $down"
  curl -sf -o "$work/back.$f" "$url" || fail "GET $f"
  cmp -s "$work/$f" "$work/back.$f" || fail "$f came back with other bytes"
done
echo "downloaded the same bytes"
echo "cloud cycle: ok"
