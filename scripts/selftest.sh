#!/usr/bin/env bash
# The program's own self-test suites, run in the release build (build/velunmira-cut) under Xvfb
# with a window manager, each with a fresh data folder and output folder, under a time limit, with
# VUZOZ_API pointing at the local web-service stand-in. A suite fails when the program's exit
# status is not 0, a report is missing or lists errors, a frame is missing, or ui-log.json holds
# an error or does not end done. Then a few broken configurations must each fail, and say why.
#   scripts/selftest.sh [SUITE...]   (SUITE: frames, ui, main, cloud, refusals; default: all;
#   ui compares the frames run's first frame with the preview, running frames first if needed)
# Prints how long each suite took.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/velunmira-cut
[ -x "$bin" ] || { echo "missing $bin: run scripts/build.sh" >&2; exit 2; }

suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(frames ui main cloud refusals)

work=$(mktemp -d /tmp/vm-selftest.XXXXXX)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  [ -n "${VM_SELFTEST_KEEP:-}" ] && echo "kept: $work" || rm -rf "$work"
}
trap cleanup EXIT

# --- fixtures (ffmpeg lavfi), each made once and only when a suite reads it --------------------
fixture() {
  local name=$1 out="$work/fixtures/$1"
  mkdir -p "$work/fixtures"
  [ -s "$out" ] && { echo "$out"; return 0; }
  local ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  case "$name" in
    picture.png) "${ff[@]}" -f lavfi -i testsrc2=s=1280x720 -frames:v 1 "$out" ;;
    tone.mp4) "${ff[@]}" -f lavfi -i testsrc2=s=640x360:r=25:d=12 -f lavfi -i sine=f=440:d=12 \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$out" ;;
    # 51 minutes of pink noise, for the end-to-end suite's long-audio checks (chunks near 600,
    # 1,200 and 3,000 s) and the cloud cycle. Encoding 51 minutes takes half a minute; 45 s
    # encoded once and repeated by stream copy take one second. The seams fall off the chunk
    # edges, and the level keeps a 440 Hz tone at -27 dB well apart in its band while adding
    # little to the whole.
    pink.m4a) "${ff[@]}" -f lavfi -i anoisesrc=c=pink:d=45:a=0.7:r=48000 -ac 1 -c:a aac -b:a 32k "$out.45.m4a" &&
      "${ff[@]}" -stream_loop 68 -i "$out.45.m4a" -c copy -t 3060 "$out" && rm -f "$out.45.m4a" ;;
    short.m4a) "${ff[@]}" -f lavfi -i anoisesrc=c=pink:d=8:a=0.7:r=48000 -ac 1 -c:a aac -b:a 32k "$out" ;;
    # 40 cues of 2.3 s every 3 s: enough rows for the cue edits, cues before the export's end and
    # after the playback point.
    long.srt) for i in $(seq 0 39); do
        local sec=$((i * 3))
        printf '%d\n00:%02d:%02d,500 --> 00:%02d:%02d,800\n第%d条自检字幕\n\n' $((i + 1)) $((sec / 60)) $((sec % 60)) \
          $(((sec + 2) / 60)) $(((sec + 2) % 60)) $((i + 1))
      done >"$out" ;;
    cues.srt) for i in $(seq 1 12); do
        printf '%d\n00:00:%02d,000 --> 00:00:%02d,800\n第 %d 条字幕\n\n' "$i" $((i - 1)) $((i - 1)) "$i"
      done >"$out" ;;
  esac || { echo "fixture $name could not be made" >&2; return 1; }
  echo "$out"
}

# --- the stand-in: the program never reaches the real service from a test ----------------------
start_standin() {
  # It reads its standard input from a pipe this script holds open: however the script ends, the
  # pipe closes and the stand-in goes with it.
  mkfifo "$work/standin.in"
  # Strict: it answers only what the program's contract with the service names.
  "$root/node_modules/.bin/tsx" "$root/tools/standin/main.ts" --strict --exit-on-stdin-close \
    <"$work/standin.in" >"$work/standin.out" 2>"$work/standin.err" &
  standin_pid=$!
  exec 7>"$work/standin.in"
  for _ in $(seq 1 150); do [ -s "$work/standin.out" ] && break; sleep 0.1; done
  origin=$(node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$work/standin.out")" 2>/dev/null) || {
    echo "stand-in did not start" >&2; cat "$work/standin.err" >&2; return 1; }
  api=$origin/api/cut
}

# Answers the program's screenshot requests (<name>.req → <name>.png, then <name>.done). Runs
# inside the program's X session.
shot_responder() {
  local dir=$1 req n
  while sleep 0.1; do
    for req in "$dir"/*.req; do
      [ -e "$req" ] || continue
      n=${req%.req}
      [ -e "$n.done" ] && continue
      import -window root "$n.png" 2>/dev/null
      : >"$n.done"
    done
  done
}
export -f shot_responder

# run_program NAME CONFIG_JSON LIMIT [LOGIN]: starts the program with the configuration (outDir
# is the run's own folder, "@OUT@" in the text), signed in with LOGIN (the text of auth.json) when
# given, answers screenshots, and leaves the exit status in $status.
run_program() {
  local name=$1 config=$2 limit=$3 login=${4:-}
  out="$work/$name/out"
  mkdir -p "$out"
  printf '%s' "${config//@OUT@/$out}" >"$work/$name/config.json"
  printf '%s' "$login" >"$work/$name/auth.json"
  log="$work/$name/run.log"
  VM_CONSOLE=1 VUZOZ_SELFTEST="$work/$name/config.json" VUZOZ_API="$api" \
    scripts/xrun.sh -t "$limit" -- bash -c '
      if [ -s "$3" ]; then d=$XDG_DATA_HOME/com.velunmira.cut; mkdir -p "$d" && install -m 600 "$3" "$d/auth.json"; fi
      shot_responder "$1" & r=$!; "$2"; s=$?; kill $r; exit $s' \
    xrun "$out" "$bin" "$work/$name/auth.json" >"$log" 2>&1 7>&-
  status=$?
}

# check_report SUITE FILE: the report exists, is JSON, and lists no errors.
check_report() {
  local suite=$1 report=$2
  if [ ! -s "$report" ]; then fail "$suite" "no $(basename "$report")"; return 1; fi
  local errs
  errs=$(json "$report" 'Array.isArray(j.errors) ? j.errors.join("\n    ") : "errors is not a list"') ||
    { fail "$suite" "$(basename "$report") is not JSON"; return 1; }
  [ -z "$errs" ] || fail "$suite" "errors:
    $errs"
}

# json FILE EXPRESSION: prints what the expression (over `j`, the parsed file) gives.
json() { node -e 'const j=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(eval(process.argv[2]))' "$1" "$2"; }

# standin METHOD PATH [BODY]: calls a test path of the stand-in (10 s at most) and prints the
# answer; fails on an error status. Node rather than curl: it is there on every machine that
# builds the page.
standin() {
  node -e '
    const [method, url, body] = process.argv.slice(1);
    fetch(url, { method, body: body || undefined, headers: body ? { "Content-Type": "application/json" } : {},
      signal: AbortSignal.timeout(10000) })
      .then(async (r) => { const t = await r.text(); if (!r.ok) throw new Error(r.status + " " + t); process.stdout.write(t); })
      .catch((e) => { console.error(String(e)); process.exit(1); });' "$1" "$origin/_standin/$2" "${3:-}"
}

# new_login: the auth.json text of a fresh stand-in user with a nickname.
new_login() {
  local answer
  answer=$(standin POST users '{"nickname":"自检员"}') || return 1
  json_text "$answer" 'j.login'
}

# json_text TEXT EXPRESSION: as json, over a text instead of a file.
json_text() { node -e 'const j=JSON.parse(process.argv[1]);process.stdout.write(String(eval(process.argv[2])))' "$1" "$2"; }

failures=()
# fail WHAT WHY: records a failure and shows the end of the run's console.
fail() {
  failures+=("$1: $2")
  echo "FAIL $1: $2"
  [ -n "${log:-}" ] && [ -f "$log" ] && grep -E 'CONSOLE|自检' "$log" | tail -n 15 | sed 's/^/    /'
}

# --- text-rendering frames ---------------------------------------------------------------------
# The cue of the first frame; the interface-driving run compares that frame with the preview.
cue_text='这是一条自检字幕，看描边和换行'
cue_style='{"fontFamily":"VMMorvessa","fontSizeRel":0.072,"color":"#FFFFFF","strokeColor":"#C03020","strokeRel":0.1,"x":0,"y":-0.8,"maxWidthRel":0.82,"lineSpacing":0.02,"letterSpacing":0}'

suite_frames() {
  local style=$cue_style
  local cfg
  cfg=$(cat <<EOF
{"outDir":"@OUT@","exit":true,"frames":{"width":1280,"height":720,"items":[
  {"name":"cue","text":"$cue_text","style":$style},
  {"name":"cue-gain1","text":"$cue_text","style":$style,"tuning":{"strokeGain":1}},
  {"name":"boxed","text":"Boxed text 带底框","style":{"fontFamily":"PingFang SC","fontSizeRel":0.06,"color":"#FFEE00","strokeOn":false,"strokeColor":"#000000","strokeRel":0,"x":0,"y":0.5,"maxWidthRel":0.6,"lineSpacing":0.02,"letterSpacing":0.05,"bg":{"on":true,"color":"#3050A0","opacity":0.8,"radius":0.3,"padX":0.3,"padY":0.15}}},
  {"name":"defaults","text":"只给了一半样式","style":{"y":0}},
  {"name":"emoji","text":"👍🏽 é ñ 👨‍👩‍👧","style":$style}
]}}
EOF
)
  run_program frames "$cfg" 90
  local report=$out/frames-done.json
  [ "$status" = 0 ] || fail frames "exit status $status"
  if [ ! -s "$report" ]; then fail frames "no frames-done.json"; return; fi
  [ "$(json "$report" 'j.count')" = 5 ] || fail frames "count is not 5: $(cat "$report")"
  [ "$(json "$report" 'j.errors.length')" = 0 ] || fail frames "errors: $(json "$report" 'j.errors.join(" | ")')"
  local f
  for f in cue cue-gain1 boxed defaults emoji; do
    if [ ! -s "$out/$f.png" ]; then fail frames "missing $f.png"; continue; fi
    [ "$(identify -format '%wx%h' "$out/$f.png" 2>/dev/null)" = 1280x720 ] || fail frames "$f.png is not 1280x720"
  done
  # Emoji are drawn with their own coloured glyphs (a skin-toned thumb), not as empty boxes: the
  # colour font's pixels, which the plain cue of the same style has none of.
  if [ -s "$out/emoji.png" ]; then
    local coloured
    coloured=$(convert "$out/emoji.png" -depth 8 rgb:- | node -e '
      const chunks = [];
      process.stdin.on("data", (d) => chunks.push(d)).on("end", () => {
        const x = Buffer.concat(chunks);
        let n = 0;
        for (let i = 0; i < x.length; i += 3) if (x[i] > 120 && x[i + 1] > 80 && x[i + 2] < x[i + 1] - 20 && x[i] - x[i + 1] < 80) n++;
        console.log(n);
      });')
    [ "${coloured:-0}" -ge 300 ] || fail frames "emoji.png shows no emoji in colour (${coloured:-0} skin-toned pixels): empty boxes?"
  fi
  # The tuned item draws a heavier outline than its twin; the twin was drawn with the defaults.
  if [ -s "$out/cue.png" ] && [ -s "$out/cue-gain1.png" ]; then
    local diff
    diff=$(compare -metric AE "$out/cue.png" "$out/cue-gain1.png" null: 2>&1 | cut -d' ' -f1)
    [ "${diff:-0}" != 0 ] || fail frames "strokeGain 1 changed nothing"
  fi
}

# --- interface-driving suite -------------------------------------------------------------------
suite_ui() {
  local video
  video=$(fixture tone.mp4) || { fail ui "fixture"; return; }
  # On the home page of a fresh data folder: a new folder through the input dialog, opened by a
  # click found by its text; a screenshot through the request protocol; gestures checked through
  # the page's own pointer events; a probe of a fixture through the bridge.
  # After the frames run: its first frame against the player's own caption overlay of the same
  # cue, drawn in the release build.
  # The comparison needs the frames run's first frame: run alone, the suite makes it first.
  if [ ! -s "$work/frames/out/cue.png" ]; then
    echo "   ui: the frames suite first (its first frame is compared with the preview)"
    suite_frames
  fi
  if [ ! -s "$work/frames/out/cue.png" ]; then
    fail ui "no frames/cue.png: the first frame cannot be compared with the preview"
    return
  fi
  local js compare_step
  js=$(cat <<EOF
const W = 1280, H = 720;
const r = await fetch('ipc://localhost/read_file', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({path: '$work/frames/out/cue.png'})});
if (r.status !== 200) throw new Error(await r.text());
const bmp = await createImageBitmap(new Blob([await r.arrayBuffer()], {type: 'image/png'}));
const pixels = (draw) => { const c = document.createElement('canvas'); c.width = W; c.height = H; const x = c.getContext('2d', {willReadFrequently: true}); x.fillStyle = '#000'; x.fillRect(0, 0, W, H); draw(x); return x.getImageData(0, 0, W, H).data; };
const d = structuredClone(vm.store.draft);
d.cues = [{id: 'c1', start: 0, end: 5, text: '$cue_text'}];
d.subtitleStyle = $cue_style;
vm.store.load({dir: '', draft: d});
vm.player.t = 1;
const a = pixels((x) => x.drawImage(bmp, 0, 0));
const b = pixels((x) => x.drawImage(vm.player.overlaySnapshot(W, H), 0, 0));
let over = 0, lit = 0;
for (let i = 0; i < a.length; i += 4) {
  if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > 2) over++;
  if (a[i] + a[i + 1] + a[i + 2] > 0) lit++;
}
if (lit < 2000 || over > 0) throw new Error('frame against preview: ' + over + ' pixels differ, ' + lit + ' lit');
return {lit, over};
EOF
)
  compare_step="{\"eval\":$(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$js")},"
  local cfg
  cfg=$(cat <<EOF
{"outDir":"@OUT@","exit":true,"ui":[
  {"waitFor":"#home-empty","text":"还没有草稿","timeout":20000},
  {"eval":"for (const k of ['player','audioEngine','store','timeline']) if (!window.vm || !window.vm[k]) throw new Error('window.vm.' + k + ' missing'); return Object.keys(window.vm)"},
  {"click":"#home-mkdir"},
  {"waitFor":"#input-value","timeout":5000},
  {"eval":"document.getElementById('input-value').value = '自检文件夹'; return true"},
  {"click":"#input-ok"},
  {"waitFor":"#draft-rows tr","text":"自检文件夹","timeout":10000},
  {"shot":"home"},
  {"click":"#draft-rows tr","text":"自检文件夹"},
  {"waitFor":"#home-crumbs","text":"自检文件夹","timeout":5000},
  {"eval":"window.__seen = []; const home = document.getElementById('home'); for (const t of ['pointerdown','pointermove','pointerup']) home.addEventListener(t, e => window.__seen.push([t, e.pointerId, e.pointerType, Math.round(e.clientX), Math.round(e.clientY)])); return true"},
  {"touch":"#home","points":[[100,200],[300,200],[300,400]],"ms":200},
  {"eval":"const s = window.__seen, r = document.getElementById('home').getBoundingClientRect(); const moves = s.filter(e => e[0] === 'pointermove'); if (s[0][0] !== 'pointerdown' || s[s.length-1][0] !== 'pointerup' || moves.length < 2 || s.some(e => e[2] !== 'touch')) throw new Error('drag events: ' + JSON.stringify(s)); const last = s[s.length-1]; if (last[3] !== Math.round(r.left + 300) || last[4] !== Math.round(r.top + 400)) throw new Error('drag ended at ' + last); window.__seen = []; return moves.length >= 2"},
  {"pinch":"#home","x":400,"y":300,"from":100,"to":300,"ms":160},
  {"eval":"const s = window.__seen; const downs = s.filter(e => e[0] === 'pointerdown').map(e => e[1]); const ups = s.filter(e => e[0] === 'pointerup').map(e => e[1]); const last2 = s.filter(e => e[0] === 'pointermove' && e[1] === 2).pop(); if (downs.join() !== '1,2' || ups.join() !== '2,1' || !last2) throw new Error('pinch events: ' + JSON.stringify(s)); return last2[3] - s.filter(e => e[0] === 'pointermove' && e[1] === 1).pop()[3]"},
  {"eval":"const box = (id) => { const d = document.createElement('div'); d.id = id; d.style.cssText = 'position:fixed;left:0;top:0;width:500px;height:500px;z-index:9'; return d; }; window.__swapped = []; const a = box('swap'); a.addEventListener('pointerdown', () => { const b = box('swapped'); for (const t of ['pointermove','pointerup']) b.addEventListener(t, e => window.__swapped.push(t)); a.replaceWith(b); }); document.body.append(a); return true"},
  {"touch":"#swap","points":[[50,50],[150,150]],"ms":100},
  {"eval":"const s = window.__swapped; document.getElementById('swapped').remove(); if (s.filter(t => t === 'pointermove').length < 2 || s[s.length-1] !== 'pointerup') throw new Error('after the element was replaced: ' + JSON.stringify(s)); return s.length"},
  {"eval":"const r = await fetch('ipc://localhost/probe', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({path: '$video'})}); if (r.status !== 200) throw new Error(await r.text()); const a = await r.json(); const p = typeof a === 'string' ? JSON.parse(a) : a; const d = Number(p.format && p.format.duration); if (!(Math.abs(d - 12) < 0.2)) throw new Error('probe: ' + JSON.stringify(p).slice(0, 300)); return d"},
  $compare_step
  {"wait":50}
]}
EOF
)
  run_program ui "$cfg" 120
  local log=$out/ui-log.json
  [ "$status" = 0 ] || fail ui "exit status $status"
  if [ ! -s "$log" ]; then fail ui "no ui-log.json"; return; fi
  local errs
  errs=$(json "$log" 'j.filter(e => "error" in e).map(e => JSON.stringify(e)).join(" | ")')
  [ -z "$errs" ] || fail ui "log holds errors: $errs"
  [ "$(json "$log" 'JSON.stringify(j[j.length-1])')" = '{"done":true}' ] || fail ui "log does not end done"
  [ "$(json "$log" 'j.filter(e => "ms" in e).length')" = "$(json "$work/ui/config.json" 'j.ui.length')" ] ||
    fail ui "not every step finished"
  [ -s "$out/home.png" ] || fail ui "the screenshot request was not answered (no home.png)"
}

# --- end-to-end editing and export suite --------------------------------------------------------
suite_main() {
  local image audio srt video
  image=$(fixture picture.png) && audio=$(fixture pink.m4a) && srt=$(fixture long.srt) && video=$(fixture tone.mp4) ||
    { fail main "fixture"; return; }
  # A 12 s export (the video frame is compared at 10 s) at the draft's own settings; a short
  # hold phase so the markers and the snapping guide are exercised too.
  local cfg="{\"outDir\":\"@OUT@\",\"exit\":true,\"image\":\"$image\",\"audio\":\"$audio\",\"srt\":\"$srt\",\"video\":\"$video\",\"previewAt\":4,\"exportSeconds\":12,\"holdMs\":200}"
  run_program main "$cfg" 600
  [ "$status" = 0 ] || fail main "exit status $status"
  check_report main "$out/report.json" || return
  local f
  for f in preview.png selftest_export.mp4 export_frame.png preview_video.png export_video.png selftest_hevc.mov \
    holding holding_guide holding_cover holding2 timeline.png; do
    [ -s "$out/$f" ] || fail main "missing $f"
  done
}

# --- cloud cycle against the stand-in -------------------------------------------------------------
suite_cloud() {
  local image audio srt video login
  image=$(fixture picture.png) && audio=$(fixture pink.m4a) && srt=$(fixture long.srt) && video=$(fixture tone.mp4) ||
    { fail cloud "fixture"; return; }
  # A user of the stand-in with a nickname, signed in through auth.json as a restart would be.
  # Every id the run meets (space, folder, work) holds dots and characters a path must encode.
  standin PUT service '{"oddIds":true}' >/dev/null || { fail cloud "the stand-in took no switch"; return; }
  login=$(new_login) || { fail cloud "the stand-in made no user"; return; }
  local cfg="{\"outDir\":\"@OUT@\",\"exit\":true,\"cloud\":true,\"image\":\"$image\",\"audio\":\"$audio\",\"srt\":\"$srt\",\"video\":\"$video\"}"
  run_program cloud "$cfg" 600 "$login"
  standin PUT service '{}' >/dev/null
  [ "$status" = 0 ] || fail cloud "exit status $status"
  check_report cloud "$out/report-cloud.json" || return
  [ -s "$out/progress-cloud.txt" ] || fail cloud "missing progress-cloud.txt"
  # Everything the run made in the service is gone again.
  local left
  local state
  state=$(standin GET state) || { fail cloud "the stand-in gave no state"; return; }
  left=$(grep -oE '自检 (改名 )?[0-9]{14}' <<<"$state" | sort -u | tr '\n' ' ')
  [ -z "$left" ] || fail cloud "left in the service: $left"
}

# --- broken configurations: each must end non-zero and say why -------------------------------
# expect_refusal NAME CONFIG TEXT FILE: the run ends non-zero, and TEXT is in FILE (the console
# when FILE is "console").
expect_refusal() {
  local name=$1 cfg=$2 text=$3 file=$4 login=${5:-}
  run_program "refuse-$name" "$cfg" 90 "$login"
  local where=$log
  [ "$file" = console ] || where=$out/$file
  if [ "$status" = 0 ]; then fail "refusal $name" "exit status 0"; fi
  [ "$status" = 124 ] && fail "refusal $name" "hung until the time limit"
  grep -qF -- "$text" "$where" 2>/dev/null || fail "refusal $name" "no \"$text\" in $file"
}

suite_refusals() {
  # The editing and cloud suites: a missing input, a space that is not there, nobody signed in,
  # and a service that stops answering each end the run with 1 and a report that says why.
  local image audio srt media login
  image=$(fixture picture.png) && audio=$(fixture pink.m4a) && srt=$(fixture cues.srt) || { fail refusals "fixture"; return; }
  media="\"image\": \"$image\", \"audio\": \"$audio\", \"srt\": \"$srt\""
  expect_refusal main-missing-file "{\"outDir\": \"@OUT@\", \"exit\": true, \"image\": \"$image\", \"audio\": \"@OUT@/gone.m4a\", \"srt\": \"$srt\", \"previewAt\": 1, \"exportSeconds\": 4}" \
    "audio 文件不存在" report.json
  # Inputs too short for the checks (8 s of sound, 12 cues): the run goes to its end, fails the
  # checks that cannot hold, and says which.
  local short
  short=$(fixture short.m4a) || { fail refusals "fixture"; return; }
  expect_refusal main-short-input "{\"outDir\": \"@OUT@\", \"exit\": true, \"audio\": \"$short\", \"srt\": \"$srt\", \"previewAt\": 1, \"exportSeconds\": 4}" \
    "chunkJoin: 第 60 块声音读不出来" report.json
  expect_refusal cloud-no-login "{\"outDir\": \"@OUT@\", \"exit\": true, \"cloud\": true, $media}" \
    "没有登录：先在 App 里用手机号登录一次" report-cloud.json
  login=$(new_login) || { fail refusals "the stand-in made no user"; return; }
  expect_refusal cloud-no-space "{\"outDir\": \"@OUT@\", \"exit\": true, \"cloud\": {\"space\": \"没有这个空间\"}, $media}" \
    "找不到空间：没有这个空间" report-cloud.json "$login"
  # The list of spaces never answers (the start-up asks for it too, so every ask stalls): the
  # call's deadline fails the login step.
  standin POST faults '{"method":"GET","path":"/spaces","stall":true,"times":50}' >/dev/null || { fail refusals "the stand-in took no fault"; return; }
  expect_refusal cloud-stalled "{\"outDir\": \"@OUT@\", \"exit\": true, \"cloud\": true, $media}" \
    "login: " report-cloud.json "$login"
  standin DELETE faults >/dev/null
  expect_refusal not-json '{"outDir": "@OUT@", "exit": true,' "自检配置不是 JSON 对象" console
  expect_refusal no-outdir '{"exit": true, "frames": {"width": 64, "height": 36, "items": []}}' "配置缺少 outDir" console
  expect_refusal missing-outdir '{"outDir": "@OUT@/gone", "exit": true, "frames": {"width": 64, "height": 36, "items": []}}' "outDir 不存在" console
  expect_refusal wrong-type '{"outDir": "@OUT@", "exit": true, "frames": {"width": "wide", "height": 36, "items": []}}' "frames 的 width" frames-done.json
  expect_refusal misspelt-key '{"outDir": "@OUT@", "exit": true, "ui": [], "hldMs": 500}' "配置项 hldMs 不认识" ui-log.json
  expect_refusal step-fails '{"outDir": "@OUT@", "exit": true, "ui": [{"wait": 1}, {"waitFor": "#never-there", "timeout": 300}, {"wait": 1}]}' "等不到 #never-there" ui-log.json
  expect_refusal hidden-click '{"outDir": "@OUT@", "exit": true, "ui": [{"click": "#editor"}]}' "找不到 #editor" ui-log.json
  expect_refusal cyclic-result '{"outDir": "@OUT@", "exit": true, "ui": [{"eval": "const a = {}; a.self = a; return a"}]}' "eval 的结果写不成 JSON" ui-log.json
  expect_refusal stray-error '{"outDir": "@OUT@", "exit": true, "ui": [{"eval": "setTimeout(() => { throw new Error(\"stray\") }, 0); await new Promise(r => setTimeout(r, 200)); return 1"}]}' "步骤以外出错" ui-log.json
}

start_standin || exit 1
for s in "${suites[@]}"; do
  case "$s" in
    frames | ui | main | cloud | refusals)
      echo "== self-test: $s"; log=""; t0=$SECONDS
      "suite_$s"
      echo "   $s: $((SECONDS - t0)) s" ;;
    *) fail "$s" "unknown suite (frames, ui, main, cloud, refusals)" ;;
  esac
done

if [ ${#failures[@]} -gt 0 ]; then
  echo "self-test: ${#failures[@]} failed"
  exit 1
fi
echo "self-test: all passed"
