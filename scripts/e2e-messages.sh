#!/usr/bin/env bash
# What the user reads when something goes wrong, in the release build under the real keyboard and
# mouse (xdotool): a file ffprobe refuses, GBK and UTF-16 subtitles, relinking to a file of
# another kind or a shorter one, the shortcut list's key names, the export's refusals and a
# failed 打开文件夹 inside the export dialog, and Enter in every question that replaces, overwrites
# or quits choosing the harmless answer. Texts are read from the page as a user would copy them
# (select, Ctrl+C); questions of the host are found by their window title. Screenshots go to
# $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
common='
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/$1.png"; true; }
  # Clicks an element where the page shows it, once it holds still there (scripts/walk.sh).
  click() { click_steady "$@"; }
  byid() { click "document.getElementById(\"$1\")"; }
  # Everything the open dialog shows, as Ctrl+A and Ctrl+C copy it (the rest of the page is inert):
  # the clipboard is emptied first, so a copy the page has not made yet never reads as the last one.
  copied() {
    local t=""
    clipboard clear; xdotool key ctrl+a ctrl+c
    for _ in $(seq 20); do t=$(clipboard); [ -n "$t" ] && break; sleep 0.1; done
    printf %s "$t" | tr "\n" " "
  }
  # The page'"'"'s message dialog (提示 … 知道了) once it names $1, read by copying it, given about
  # 90 s: a step reads its own message, never the one before it. "none" when none opened, else
  # the last one seen.
  msgtext() {
    local t="" n end=$((SECONDS + 90))
    while [ $SECONDS -lt $end ]; do
      n=$(copied); grep -q "知道了" <<<"$n" && t=$n
      grep -qF -- "$1" <<<"$t" && break
      sleep 0.2
    done
    echo "${t:-none}"
  }
  # The message dialog put away (Enter), given about a minute to go: the next step starts with no
  # dialog open.
  msgclosed() { ask_until false "document.querySelector(\"dialog[open]\") !== null" 300 >/dev/null; }
  msgopen() { [ "$(ask "document.querySelector(\"dialog[open]\") !== null")" = true ]; }
  # What the open dialog shows once it holds $1 (given about 90 s), or what it showed last.
  copied_until() { local t end=$((SECONDS + 90)); while [ $SECONDS -lt $end ]; do t=$(copied); grep -qF -- "$1" <<<"$t" && break; sleep 0.2; done; echo "$t"; }
  # A question of the host, by its window title, given about a minute.
  question() { until_ok "${2:-600}" xdotool search --name "^$1\$" >/dev/null; }
  noquestion() { ! xdotool search --name "^$1\$" >/dev/null 2>&1; }
  # The harmless default is the first button; Tab reaches the other. The pause lets the activated
  # question give its default button the keyboard focus, which nothing outside it shows.
  answer() { local q; q=$(xdotool search --name "^$1\$" | head -n1); xdotool windowactivate --sync "$q"; sleep 0.3; xdotool key $2; until_ok 600 noquestion "$1"; }
  # Starts the program ($@ before it) and waits for its home list, read through scripts/pageask.sh.
  launch() {
    pageask_reset
    env "$@" VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
    w=$(main_window)
    home_ready
    xdotool windowactivate --sync "$w"
  }
  # Clicks the home list'"'"'s row of draft $1 until the editor opens (it takes the whole screen).
  maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
  open_row() {
    for _ in $(seq 20); do click "document.querySelector(\"#draft-rows tr[data-dir\$=\\\"/$1\\\"]\")"; until_ok 30 maximised && break; done
    editor_ready
  }
  # Alt+F4 leaves the editor for the home page, and quits there.
  quit() {
    xdotool key --clearmodifiers alt+F4; until_ok 300 eval "! maximised"; home_ready
    xdotool key --clearmodifiers alt+F4
  }
  # The status the program ends with, given 30 s to end (a program left running is stopped).
  ended() { until_ok 300 eval "! kill -0 $pid 2>/dev/null"; kill $pid 2>/dev/null; wait $pid; }
  # Gives a change up to 6 s to reach the disk (the draft is saved 800 ms after the last edit),
  # then prints what is there.
  stays() { local was=$1; shift; for _ in $(seq 60); do [ "$("$@")" = "$was" ] || break; sleep 0.1; done; "$@"; }
  # Gives a change about a minute to be on disk; prints what is there.
  await() { local want=$1; shift; local got="" end=$((SECONDS + 60)); while [ $SECONDS -lt $end ]; do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
'
out=""
[[ ${VM_PARTS:-12} == *1* ]] && out=$(COMMON=$common scripts/xrun.sh -t 600 -- bash -c '
  eval "$COMMON"
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  media=$data/media
  json=$data/com.velunmira.cut/drafts/seeded/draft.json
  js() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log($1)" "$json" 2>/dev/null; }
  cues() { js "d.cues.map(c=>c.text).join()"; }
  path_of() { js "require(\"path\").basename(d.materials.find(m=>m.id===\"$1\").path)"; }
  echo "not a video" >"$media/broken.mp4"
  printf "1\n00:00:02,000 --> 00:00:04,000\n新的\n" >"$media/new.srt"
  printf "1\n00:00:02,000 --> 00:00:04,000\n中文字幕\n" | iconv -f UTF-8 -t GBK >"$media/gbk.srt"
  printf "1\n00:00:02,000 --> 00:00:04,000\n中文字幕\n" | iconv -f UTF-8 -t UTF-16 >"$media/utf16.srt"
  ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p "$media/short.mp4"
  mv "$media/clip.mp4" "$media/clip-moved.mp4"
  mv "$media/still.png" "$media/still-moved.png"
  # The editor'"'"'s tabs, and a material'"'"'s tile (its 关联 shows while the pointer is on it).
  tab() { click "document.querySelector(\"[data-tab=$1]\")"; }
  relink() { steady_at "document.querySelector(\".mat[data-id=$1]\")" && click "document.querySelector(\".mat[data-id=$1] [data-act=relink]\")"; }
  launch
  open_row seeded
  shot opened

  # A file ffprobe refuses: its name and a reason, whole, in a dialog.
  tab materials
  byid btn-import
  choose "$media/broken.mp4"
  echo "broken [$(msgtext 「broken.mp4」)]"
  shot broken
  xdotool key Return; msgclosed
  echo "broken closed $(msgopen && echo open || echo closed)"

  # SRT: Enter at the replace question keeps the cues (a readable file would replace them).
  tab cues
  byid btn-srt
  choose "$media/new.srt"
  question "导入 SRT" && echo "srt asked"
  shot srt-question
  answer "导入 SRT" Return
  echo "srt enter $(noquestion "导入 SRT" && echo closed) $(stays 甲乙,乙丙,丙 cues)"
  # GBK and UTF-16: the file is read before any question, and the message says what to do.
  for f in gbk utf16; do
    byid btn-srt
    choose "$media/$f.srt"
    echo "$f [$(msgtext "「$f.srt」")] $(cues)"
    shot "$f-message"
    xdotool key Return; msgclosed
  done

  # Relinking to a file that does not fit asks first, and Enter keeps the old file.
  tab materials
  relink p
  choose "$media/clip-moved.mp4"
  question "关联素材" && echo "picture to video asked"
  shot relink-kind
  answer "关联素材" Return
  echo "picture to video enter $(noquestion "关联素材" && echo closed) $(stays still.png path_of p)"
  relink v
  choose "$media/short.mp4"
  question "关联素材" && echo "30 s to 3 s asked"
  shot relink-short
  answer "关联素材" Return
  echo "30 s to 3 s enter $(stays clip.mp4 path_of v)"
  relink v
  choose "$media/clip-moved.mp4"
  echo "same length relinked $(await clip-moved.mp4 path_of v) $(noquestion "关联素材" && echo unasked)"

  # The shortcut list names the keys of this platform.
  byid stage
  xdotool key ctrl+slash
  help=$(copied_until 快捷键)
  shot help
  echo "help wheel $(grep -o "也可以 [^ ]* + 滚轮" <<<"$help") mac keys $(grep -c "⌘" <<<"$help")"
  xdotool key Escape; msgclosed
  quit
  ended; echo "exit $?"' 2>/dev/null)
# The export dialog: its refusals and a failed 打开文件夹 inside it; Enter at the overwrite and
# the quit questions keeps the files and the run. No application handles folders here, so
# 打开文件夹 fails as it does on a desktop without a file manager.
[[ ${VM_PARTS:-12} == *2* ]] && out+=$'\n'$(COMMON=$common scripts/xrun.sh -t 600 -- bash -c '
  eval "$COMMON"
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  node ui/e2e/proc/exportseed.mjs "$data" >/dev/null
  media=$data/media
  o=$VM_XDG/out
  mkdir -p "$o"
  # The folder field clicked until it has the focus, then $1 typed in until it holds it.
  typein() {
    until_ok 3 eval "byid ex-dir && [ \"\$(ask_until ex-dir document.activeElement.id)\" = ex-dir ]"
    xdotool key ctrl+a; xdotool type --delay 30 "$1"
    ask_until "$1" "document.getElementById(\"ex-dir\").value" >/dev/null
  }
  ffkids() { pgrep -P "$pid" -x ffmpeg >/dev/null; }
  encoding() { pgrep -a -P "$pid" -x ffmpeg | grep -q -- "-c:v "; }
  start() {
    # Without the system schemas (they are found through XDG_DATA_DIRS too) a process of the
    # web view aborts, and the page can no longer be asked; a desktop without a file manager
    # still has them.
    launch XDG_DATA_DIRS=$VM_XDG/no-apps GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas
    open_row "$1"
  }
  dialog() { byid btn-export; dialog_open dlg-export; }
  mv "$media/短片/短片.mp4" "$media/短片/moved.mp4"
  start short
  dialog
  typein "$o"
  byid ex-go
  echo "missing [$(copied_until 素材丢失)]"
  shot export-missing
  xdotool key Escape; msgclosed
  quit
  ended
  mv "$media/短片/moved.mp4" "$media/短片/短片.mp4"

  start short
  dialog
  typein "/proc/vm-none/out"
  byid ex-go
  echo "folder [$(copied_until 建不了文件夹)]"
  shot export-folder
  typein "$o"
  byid ex-go
  until_ok 900 test -f "$o/短片/短片.mp4"
  ask_until 导出成功 "document.getElementById(\"ex-done-title\").textContent" >/dev/null
  shot export-done
  byid ex-reveal
  echo "reveal [$(copied_until 打不开文件夹)]"
  shot export-reveal
  xdotool key Escape; msgclosed
  before=$(stat -c %Y.%s "$o/短片/短片.mp4")
  dialog
  byid ex-go
  question "导出" && echo "overwrite asked"
  shot overwrite-question
  answer "导出" Return
  # An overwrite replaces the file when its run ends: give one the time to.
  # A run started shows in the dialog at once, however long it takes.
  changed() { [ "$(stat -c %Y.%s "$o/短片/短片.mp4")" != "$before" ]; }
  until_ok 200 changed
  echo "overwrite enter $(noquestion "导出" && echo closed) $(changed || echo kept) $(ask "document.getElementById(\"ex-form\").hidden ? \"ran\" : \"form\"")"
  xdotool key Escape; msgclosed
  xdotool key --clearmodifiers alt+F4

  # Quitting during a run: Enter keeps exporting.
  until_ok 100 eval "! maximised"; home_ready
  open_row long
  dialog
  typein "$o/q"
  byid ex-go
  until_ok 600 encoding
  byid ex-hide; until_ok 100 eval "! maximised"; home_ready
  xdotool windowactivate --sync "$w"
  xdotool key --clearmodifiers alt+F4
  question "导出" && echo "quit asked"
  shot quit-question
  answer "导出" Return
  # Two round trips through the page: it has the answer, and what it does at once is done.
  ask 1 >/dev/null; ask 1 >/dev/null
  echo "quit enter $(kill -0 $pid 2>/dev/null && echo alive) $(ffkids && echo encoding)"
  xdotool windowactivate --sync "$w"
  xdotool key --clearmodifiers alt+F4
  question "导出"
  answer "导出" "Tab Return"
  # Quitting waits up to 7 s for the run to clean up before the window goes.
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  echo "quit chosen $(kill -0 $pid 2>/dev/null && echo alive || echo ended)"
  kill $pid 2>/dev/null; wait $pid' 2>/dev/null)
. scripts/outcheck.sh
gbk="不是 UTF-8 编码的文字（可能是 GBK 或 UTF-16）。请用文本编辑器把它另存为 UTF-8 编码后再导入；现有的字幕没动 知道了]"
if [[ ${VM_PARTS:-12} == *1* ]]; then
  check "broken [提示  「broken.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏 知道了]" \
    "a file ffprobe refuses: its name and a plain reason, whole, in a dialog with 知道了"
  check "broken closed closed" "Enter closes it"
  check "srt asked" "the SRT import asks before replacing the cues"
  check "srt enter closed 甲乙,乙丙,丙" "Enter at that question keeps the cues"
  check "gbk [提示  导入失败：「gbk.srt」$gbk 甲乙,乙丙,丙" "a GBK SRT: not UTF-8 and how to fix it, whole; the cues stay"
  check "utf16 [提示  导入失败：「utf16.srt」$gbk 甲乙,乙丙,丙" "a UTF-16 SRT: the same"
  check "picture to video asked" "relinking a picture to a video asks first"
  check "picture to video enter closed still.png" "Enter keeps the old file"
  check "30 s to 3 s asked" "relinking a 30 s video to a 3 s one asks first"
  check "30 s to 3 s enter clip.mp4" "Enter keeps the old file"
  check "same length relinked clip-moved.mp4 unasked" "the same video elsewhere relinks without a question"
  check "help wheel 也可以 Ctrl + 滚轮 mac keys 0" "the shortcut list names Ctrl, and no ⌘ anywhere"
  check "exit 0" "the program ends with 0"
fi
if [[ ${VM_PARTS:-12} == *2* ]]; then
  check "素材丢失：clip.mp4（在素材区点「关联」） 时长" "a missing material is named inside the export dialog"
  check "文字编码：Unicode / UTF-8 建不了文件夹：/proc/vm-none/out/短片: No such file or directory (os error 2) 时长" \
    "a folder that cannot be made is named whole inside the export dialog"
  check "打不开文件夹：这台电脑上没有找到能打开文件夹的文件管理器。导出的文件在「" "打开文件夹 without a file manager answers in Chinese, inside the dialog"
  check "overwrite asked" "a second export asks before overwriting"
  check "overwrite enter closed kept form" "Enter at the overwrite question keeps the file"
  check "quit asked" "quitting during an export asks"
  check "quit enter alive encoding" "Enter at the quit question keeps exporting"
  check "quit chosen ended" "退出 (Tab, Enter) quits"
fi
finish
