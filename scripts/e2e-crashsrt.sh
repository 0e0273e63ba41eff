#!/usr/bin/env bash
# A killed subtitle export leaves nothing of the program's in the user's folder, in the release
# build under the real keyboard and mouse (xdotool): a draft's cues exported as an SRT file alone
# into a folder of the user's that is there already; the program stops itself at the moment
# (VM_STOP_AT) and is killed there (kill -9): while the note of the file is written, once the
# file's text is written but it has no name yet, and once it has its temporary name just before
# it takes its own; then the editor's 导出字幕 over a file of the user's, killed between the new
# text's write and the rename. After the next start the folder holds the user's files as they
# were, those named like the program's temporaries included, and no note is left.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut" >&2; exit 2; }
out=$(scripts/xrun.sh -t 480 -- bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  o=$VM_XDG/out; folder=$o/三盘; app=$XDG_DATA_HOME/com.velunmira.cut
  mkdir -p "$folder" "$app/drafts/sanpan"
  # The user'"'"'s own files: a subtitle file, and names like the program'"'"'s own temporaries.
  printf "1\n00:00:01,000 --> 00:00:02,000\n旧\n" >"$folder/字幕.srt"
  printf "{}" >"$folder/notes.json.tmp"
  printf "mine" >"$folder/.三盘.1700000000000-9.part.srt"
  printf "讲义" >"$folder/讲义 1.txt"
  # The editor'"'"'s 导出字幕 replaces a file of the user'"'"'s; its path is typed into the chooser, so
  # in letters xdotool types.
  subs=$o/subs; mkdir -p "$subs"
  printf "1\n00:00:01,000 --> 00:00:02,000\n旧\n" >"$subs/lesson.srt"
  printf "{}" >"$subs/notes.json.tmp"
  listing() { for d in "$folder" "$subs"; do (cd "$d" && for f in .* *; do [ -f "$f" ] && echo "${d##*/}/$f:$(md5sum <"$f" | cut -c1-8)"; done); done | LC_ALL=C sort | tr "\n" " "; }
  users=$(listing)
  node -e "
    const now = Date.now();
    const cues = Array.from({ length: 40 }, (_, i) => ({ id: \"q\" + i, start: i * 3, end: i * 3 + 2, text: \"第\" + (i + 1) + \"句\" }));
    const doc = { schema: 1, id: \"sanpan\", name: \"三盘\", createdAt: now, updatedAt: now, ratio: \"16:9\", materials: [], visual: [], audio: [], texts: [], cues,
      export: { video: false, audio: false, subtitles: true, subtitleFormat: \"srt\", lastDir: process.argv[2] } };
    require(\"fs\").writeFileSync(process.argv[1], JSON.stringify(doc));
  " "$app/drafts/sanpan/draft.json" "$o"
  stopped() { [ "$(cut -d" " -f3 /proc/$pid/stat 2>/dev/null)" = T ]; }
  has() { compgen -G "$1" >/dev/null; }
  # A start of the program, stopping itself at $1 (empty: nowhere), its home page shown.
  begin() {
    pageask_reset
    VM_STOP_AT="$1" VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
    w=$(main_window); home_ready; xdotool windowactivate --sync "$w"
  }
  open_draft() { click_steady "document.querySelector(\"#draft-rows tr.draft\")"; editor_ready new; }
  # killed MOMENT POINT EVIDENCE: killed where it stopped, once EVIDENCE shows the moment is the
  # one meant.
  killed() {
    if until_ok 1200 stopped; then eval "$3" && echo "ok   moment: $1" || echo "FAIL moment: $1 (not $3)"
    else echo "FAIL $1: never reached $2"; fi
    kill -9 "$pid"; wait "$pid" 2>/dev/null
  }
  export_killed() {
    begin "$2"; open_draft
    click_steady "document.getElementById(\"btn-export\")"; dialog_open dlg-export
    click_steady "document.getElementById(\"ex-go\")"
    killed "$1" "$2" "$3"
  }
  export_killed "the note of the subtitle file written" "replacing:*/exporting/*" "has \"\$app/exporting/.*.tmp\""
  export_killed "the subtitle file written, before it has a name" "replacing:*.part.srt" \
    "grep -qs part.srt \"\$app\"/exporting/* || has \"\$folder/..三盘.*.part.srt.*.tmp\""
  export_killed "the subtitle file with its temporary name, before it takes its own" "renaming:*/三盘.srt" \
    "ls -A \"\$folder\" | grep -v 1700000000000 | grep -q \"^\\.三盘\\..*\\.part\\.srt\$\""
  # The editor'"'"'s 导出字幕 over the user'"'"'s subtitle file, agreeing to replace it.
  begin "replacing:*/lesson.srt"; open_draft
  click_steady "document.querySelector(\".tabs [data-tab=cues]\")"
  click_steady "document.getElementById(\"btn-srt-out\")"
  until_ok 600 chooser; c=$(xdotool getactivewindow)
  for _ in $(seq 40); do
    stopped && break
    shown "$c" || break
    a=$(xdotool getactivewindow 2>/dev/null)
    if [ "$a" = "$c" ]; then
      clipboard clear; xdotool key ctrl+a ctrl+c
      if [ "$(clipboard)" = "$subs/lesson.srt" ]; then xdotool key Return
      else xdotool key ctrl+a; xdotool type --delay 5 "$subs/lesson.srt"; fi
    elif [ -n "$a" ] && [ "$a" != "$w" ]; then
      xdotool key Return
    fi
    sleep 0.5
  done
  killed "导出字幕 written beside the user'"'"'s file, before the rename" "replacing:*/lesson.srt" "has \"\$subs/.lesson.srt.*.tmp\""
  # The next start, and a quit.
  begin ""
  quit_home
  echo "left $(listing)"
  echo "users $users"
  echo "notes [$(ls -A "$app/exporting" 2>/dev/null | tr "\n" " ")]"' 2>/dev/null)
. scripts/outcheck.sh
check "ok   moment: the note of the subtitle file written" "killed while the subtitle file's note is written"
check "ok   moment: the subtitle file written, before it has a name" "killed once its text is written, before it has a name"
check "ok   moment: the subtitle file with its temporary name, before it takes its own" "killed before it takes its own name"
check "ok   moment: 导出字幕 written beside the user's file, before the rename" "导出字幕 killed between its write and its rename"
users=$(sed -n 's/^users //p' <<<"$out")
check "left $users" "after the next start the folder holds the user's files as they were, and nothing else"
check "notes []" "…and no note is left"
grep -E "^(FAIL|step)" <<<"$out" | sed 's/^/  /'
[ -n "${VERBOSE:-}" ] && [ "$fail" = 0 ] && echo "$out"
finish
