# Reads the page of the release build while real keys and mouse drive it. Sourced inside a
# scripts/xrun.sh session:
#   . scripts/pageask.sh
#   VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
#   ask 'document.getElementById("time").textContent'   # prints the value (JSON unless a string)
#   ask_until 'WANT' 'EXPRESSION' [N]   # asks every 0.2 s, N times (50), until the value is WANT; prints the last
# The program runs in self-test mode with interface steps that only answer questions put as
# files (ask-N.js, answered by ask-N.json); it does nothing else, so the keys and the mouse stay
# the only users of the page. The questions are answered for up to 9 minutes.

pageask_dir=$VM_XDG/pageask
mkdir -p "$pageask_dir"

pageask_config() {
  local loop
  loop=$(cat <<EOF
const dir = $(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$pageask_dir");
const call = async (name, args) => {
  const r = await fetch('ipc://localhost/' + name, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)});
  if (r.status !== 200) throw new Error(name + ': ' + await r.text());
  return r.json();
};
const Async = Object.getPrototypeOf(async function () {}).constructor;
const end = Date.now() + 55000;
window.__asked ??= 1;
while (Date.now() < end) {
  const n = window.__asked;
  const q = dir + '/ask-' + n;
  if (!(await call('file_info', {path: q + '.js'})).exists) { await new Promise((r) => setTimeout(r, 50)); continue; }
  let answer;
  try { answer = {value: await new Async('return (' + await call('read_text', {path: q + '.js'}) + ');')()}; } catch (e) { answer = {error: String(e && e.stack || e)}; }
  await call('write_text_atomic', {path: q + '.json', content: JSON.stringify(answer) ?? '{}'});
  window.__asked = n + 1;
}
return window.__asked;
EOF
)
  local step
  step=$(node -e 'process.stdout.write(JSON.stringify({eval: process.argv[1]}))' "$loop")
  local steps=$step
  for _ in $(seq 9); do steps+=",$step"; done
  printf '{"outDir":"%s","exit":false,"ui":[%s]}' "$pageask_dir" "$steps" >"$pageask_dir/config.json"
  echo "$pageask_dir/config.json"
}

# A new start of the program answers from the first question again: call before starting it.
pageask_reset() { rm -f "$pageask_dir"/ask-* "$pageask_dir/n"; }

# ask EXPRESSION: the expression (awaited) evaluated in the page; "ERROR ..." when it threw or
# no answer came within 10 s.
ask() {
  local n
  n=$(($(cat "$pageask_dir/n" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$pageask_dir/n"
  local q=$pageask_dir/ask-$n
  printf '%s' "$1" >"$q.tmp" && mv "$q.tmp" "$q.js"
  for _ in $(seq 200); do [ -s "$q.json" ] && break; sleep 0.05; done
  [ -s "$q.json" ] || { echo "ERROR no answer"; return 1; }
  node -e '
    const a = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if ("error" in a) { console.log("ERROR " + a.error); process.exit(1); }
    console.log(typeof a.value === "string" ? a.value : JSON.stringify(a.value));' "$q.json"
}

ask_until() {
  local want=$1 got=""
  for _ in $(seq "${3:-50}"); do
    got=$(ask "$2")
    [ "$got" = "$want" ] && break
    sleep 0.2
  done
  echo "$got"
}

# Waits for states the next key or click needs (each within ask_until's deadline, about 10-20 s):
# the home list showing its drafts; the editor open at the whole screen's width with its draft
# loaded; no dialog of the page open. (No waiting for frames here: a page in the background
# draws none, and one question stuck would leave every later one unanswered.)
home_ready() {
  ask_until true 'document.getElementById("editor").hidden && (document.querySelector("#draft-rows tr.draft") !== null || !document.getElementById("home-empty").hidden)' >/dev/null
}
# editor_ready [new]: a new draft has no length yet.
editor_ready() {
  ask_until true "!document.getElementById(\"editor\").hidden && innerWidth >= 1600 && (window.vm?.player?.duration > 0 || \"$1\" === \"new\")" >/dev/null
}
dialog_open() { ask_until true "document.getElementById(\"$1\").open" >/dev/null; }
no_dialog() { ask_until false 'document.querySelector("dialog[open]") !== null' >/dev/null; }
