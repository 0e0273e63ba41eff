#!/usr/bin/env bash
# kill -9 at chosen moments, then a restart: during a copy (mid-copy, right after its rename), a
# download (mid-media, between its files) and an export (mid-encode, its subtitle file's text
# written and noted before it takes its temporary name, at the final renames). The
# development variant runs one step of ui/e2e/proc/crash.ts per start; VM_STOP_AT stops it at the
# moment and it is killed there. After the last start: no two listed drafts share an id, no copy
# has a cloud.json, every downloaded draft is linked, and none of the program's own temporaries
# is left (hidden copies and downloads, partial files, atomic writes' temporaries, export
# outputs under their temporary names, export working folders).
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build-dev/velunmira-cut ] || { echo "missing build-dev/velunmira-cut" >&2; exit 2; }
. scripts/devserver.sh
dir=$(mktemp -d /tmp/vm-crash.XXXXXX)
root=$PWD
trap 'kill $vite 2>/dev/null; rm -rf "$dir"' EXIT
. ui/e2e/standin.sh
origin=$(standin_origin standin --strict)
curl -sf -X POST -d '{"nickname":"测试"}' "$origin/_standin/users" >"$dir/user.json"
node -e 'const u=JSON.parse(require("fs").readFileSync(process.argv[1]));console.log(JSON.stringify({login:u.login,spaceId:u.spaces[0]}))' \
  "$dir/user.json" >"$dir/standin.json"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=8 -c:a libmp3lame -b:a 320k "$dir/a.mp3"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=8 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p "$dir/v.mp4"

out=$(DIR=$dir PORT=$port ORIGIN=$origin scripts/xrun.sh -t 400 -- bash -c '
  . scripts/walk.sh
  app=$XDG_DATA_HOME/com.velunmira.cut; drafts=$app/drafts
  url="http://localhost:$PORT/e2e/proc/crash.html?dir=$(node -p "encodeURIComponent(process.argv[1])" "$DIR")&mode="
  start() { VUZOZ_API=$ORIGIN/api/cut VM_CONSOLE=1 VM_DEV_URL="$url$1" VM_STOP_AT="${2:-}" \
              build-dev/velunmira-cut >>"$DIR/log" 2>&1 & pid=$!; }
  stopped() { [ "$(cut -d" " -f3 /proc/$pid/stat 2>/dev/null)" = T ]; }
  running() { [ -e /proc/$pid ] && ! stopped; }
  has() { compgen -G "$1" >/dev/null; }
  folders() { ls -d "$drafts"/*/ | wc -l; }
  kill9() { kill -9 $pid; wait $pid 2>/dev/null; }
  # at_point WHAT MODE POINT EVIDENCE: killed where it stopped, once EVIDENCE (a command) shows
  # that the moment is the one meant.
  at_point() {
    start $2 "$3"
    if until_ok 1200 stopped; then eval "$4" && echo "ok   moment: $1" || echo "FAIL moment: $1 (not $4)"
    else echo "FAIL $1: never reached $3"; fi
    kill9
  }
  start prepare; wait $pid || echo "FAIL prepare"
  at_point "mid-copy" copy "copied:*/.*.copying/*" "has \"\$drafts/.*.copying\""
  n=$(folders)
  at_point "right after the copy took its name" copy "published:*" "[ \$(folders) -gt $n ]"
  at_point "download mid-media" download "received:*/media/*" "has \"\$drafts/*/media/*.part\" || has \"\$drafts/.*/media/*.part\""
  at_point "download between draft.json and cloud.json" download "written:*/draft.json" \
    "grep -qs \"\\\"name\\\":\\\"云端\\\"\" \$drafts/*/draft.json \$drafts/.*/draft.json"
  # Mid-encode needs no stop: the video is written under its temporary name while ffmpeg runs.
  start export
  if until_ok 1200 has "$DIR/out/.成片.*.part.mp4" && running; then echo "ok   moment: export mid-encode"
  else echo "FAIL export mid-encode: no video being written"; fi
  kill9
  at_point "export subtitle file written and noted, before it takes its name" export "replacing:*.part.srt" \
    "grep -qs \"part.srt\" \"\$app\"/exporting/* && ! has \"\$DIR/out/.成片.*.part.srt\""
  # The own files of the user, which the sweep must never reach: a draft whose media folder is a link to a
  # folder of the user, and notes in exporting/ naming files of the user (older notes without
  # an identity, a wrong identity, a path with ..), each with a name like the part of an export.
  mkdir -p "$DIR/user/media" "$DIR/user/sub" "$drafts/linked" "$app/exporting"
  echo "{}" >"$drafts/linked/draft.json"
  ln -s "$DIR/user/media" "$drafts/linked/media"
  for f in media/a.part media/b.mp4.part .成片.1700000000000-1.part.mp4 .成片.1700000000000-2.part.mp4 \
           .成片.1700000000000-3.part.mp4; do echo mine >"$DIR/user/$f"; done
  ino() { stat -c "%d:%i" "$1"; }
  echo -n "$DIR/user/.成片.1700000000000-1.part.mp4" >"$app/exporting/1700000000000-1"
  echo -n "{\"part\":\"$DIR/user/.成片.1700000000000-2.part.mp4\",\"id\":\"1:1\"}" >"$app/exporting/1700000000000-2"
  echo -n "{\"part\":\"$DIR/user/sub/../.成片.1700000000000-3.part.mp4\",\"id\":\"$(ino "$DIR/user/.成片.1700000000000-3.part.mp4")\"}" \
    >"$app/exporting/1700000000000-3"
  echo -n "{\"folders\":[{\"path\":\"$DIR/user/sub\",\"id\":\"1:1\"}]}" >"$app/exporting/folders-1"
  start idle; wait $pid
  left=$(cd "$DIR/user" && find . -type f | sort | tr "\n" " ")
  [ "$left" = "./.成片.1700000000000-1.part.mp4 ./.成片.1700000000000-2.part.mp4 ./.成片.1700000000000-3.part.mp4 ./media/a.part ./media/b.mp4.part " ] && [ -d "$DIR/user/sub" ] \
    && echo "ok   the start after the kill removed none of the files of the user: $left" \
    || echo "FAIL the start after the kill removed files of the user; left: $left"
  has "$DIR/out/.成片.*.part.mp4" && echo "FAIL the part of the killed export is still there" \
    || echo "ok   the part of the killed export is gone after a start"
  has "$DIR/out/.*.tmp" && echo "FAIL the temporary of the killed subtitle file is still there" \
    || echo "ok   the temporary of the killed subtitle file is gone after a start"
  [ -e "$DIR/out" ] && echo "FAIL the folder the killed export made is still there: $(ls -A "$DIR/out" | tr "\n" " ")" \
    || echo "ok   the folder the killed export made is gone with its part"
  rm -rf "$drafts/linked"
  at_point "export between its final renames" export "renamed:*.mp4" "has \"\$DIR/out/.成片.*.part.mp3\""
  start idle; wait $pid
  node -e "
    const fs = require(\"fs\"), path = require(\"path\");
    const [drafts, data, cache, out] = process.argv.slice(1);
    const say = (ok, what) => console.log((ok ? \"ok   \" : \"FAIL \") + what);
    const listed = fs.readdirSync(drafts).filter((n) => !n.startsWith(\".\") && fs.existsSync(path.join(drafts, n, \"draft.json\")));
    const docs = listed.map((n) => ({ n, d: JSON.parse(fs.readFileSync(path.join(drafts, n, \"draft.json\"), \"utf8\")), cloud: fs.existsSync(path.join(drafts, n, \"cloud.json\")) }));
    const ids = docs.map((x) => x.d.id);
    say(new Set(ids).size === ids.length, \"no two listed drafts share an id: \" + docs.map((x) => x.d.name + \"=\" + x.d.id.slice(0, 8)).join(\", \"));
    const copies = docs.filter((x) => x.d.name === \"源 副本\");
    say(copies.length >= 1 && copies.every((x) => !x.cloud), copies.length + \" copies, none with a cloud.json\");
    const downloads = docs.filter((x) => x.d.name === \"云端\");
    say(downloads.every((x) => x.cloud), downloads.length + \" downloaded drafts, each linked\");
    const walk = (d) => fs.existsSync(d) ? fs.readdirSync(d, { withFileTypes: true }).flatMap((e) => e.isDirectory() ? [path.join(d, e.name) + \"/\", ...walk(path.join(d, e.name))] : [path.join(d, e.name)]) : [];
    const own = [...walk(drafts), ...walk(path.join(data, \"exporting\")), ...fs.readdirSync(data).map((n) => path.join(data, n))].filter((p) =>
      /\/\.[^/]*\.(copying|downloading)\/$/.test(p) || /\.(json\.tmp|part)$/.test(p) || /\/\.[^/]*\.[0-9]+-[0-9]+\.tmp$/.test(p) || /cloud-draft\.json/.test(p) || p.includes(\"/exporting/\"));
    const temps = [...own, ...walk(path.join(cache, \"export\")), ...walk(out).filter((p) => /\/\.[^/]*\.part|\.tmp$/.test(p))];
    say(temps.length === 0, \"none of the temporaries the program makes is left\" + (temps.length ? \": \" + temps.join(\" \") : \"\"));
    say(fs.existsSync(path.join(out, \"成片.mp4\")), \"the video renamed before the kill stays\");
  " "$drafts" "$app" "$XDG_CACHE_HOME/com.velunmira.cut" "$DIR/out"
' 2>&1)
grep -E "^(ok|FAIL)" <<<"$out" | sed 's/^/  /'
if grep -q "^FAIL" <<<"$out" || ! grep -q "^ok" <<<"$out"; then
  grep -E "E2E (FAIL|DONE)" "$dir/log" | sed 's/^.*E2E /  log: /' | head -20
  exit 1
fi
