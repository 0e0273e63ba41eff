#!/usr/bin/env bash
# A full and a read-only drafts folder, in the release build under the real keyboard and mouse
# (xdotool), the page read through scripts/pageask.sh:
# - an edit on a full disk shows 保存失败; once space is back the edit reaches draft.json by
#   itself within 15 s, without another edit, and the save state clears;
# - 字幕 → 导出 SRT onto an existing file of a full disk, replacing it when the chooser asks: the
#   page says 磁盘空间不足, and the old file is byte for byte as it was, nothing beside it;
# - 复制, 重命名, 删除, 开始创作 (inside a folder), 移动到 and 新建文件夹 on a full and on a read-only
#   drafts folder: each says what failed and why, leaves no file or folder behind and changes
#   none; 移动到 never shows the draft moved, 新建文件夹 never claims a folder of that name.
# The drafts folder is a small tmpfs, mounted in a mount namespace of this run only (root, or
# an unprivileged user namespace where the system allows one).
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then ns=(unshare -m --propagation private); else ns=(unshare -Urm --propagation private); fi
if ! "${ns[@]}" true 2>/dev/null; then
  echo "  FAIL no mount namespace for a small filesystem: $("${ns[@]}" true 2>&1)"
  exit 1
fi
out=$(scripts/xrun.sh -t 400 -- "${ns[@]}" bash -c '
  . scripts/pageask.sh
  . scripts/walk.sh
  data=$XDG_DATA_HOME
  root=$data/com.velunmira.cut/drafts
  mkdir -p "$root"
  mount -t tmpfs -o size=8m vm-drafts "$root" || { echo "no tmpfs"; exit 1; }
  node ui/e2e/proc/editorseed.mjs "$data" >/dev/null
  json=$root/seeded/draft.json
  name="海边<b>日出</b>"
  printf "{\"folders\":[{\"id\":\"f1\",\"name\":\"文件夹一\",\"parentId\":null,\"createdAt\":1}],\"at\":{}}" >"$root/folders.json"
  fill() { dd if=/dev/zero of="$root/.filler" bs=4k 2>/dev/null; true; }
  # Every file and folder of the drafts folder with its content, the filler aside.
  snap() { (cd "$root" && find . ! -name .filler -printf "%p %y %s\n" | sort && find . -type f ! -name .filler -exec md5sum {} + | sort); }
  q1() { node -e "try { console.log(JSON.parse(require(\"fs\").readFileSync(process.argv[1])).cues.find((c) => c.id === \"q1\").text) } catch { console.log(\"unreadable\") }" "$json"; }
  maximised() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -ge 1600 ]; }
  js() { node -e "process.stdout.write(JSON.stringify(process.argv[1]))" "$1"; }
  # Clicks the middle of the first element that EXPRESSION (a selector or a row name) finds.
  clickon() { local xy; xy=$(until_ask "$1") || { echo "missing $1"; return 1; }; xdotool mousemove --window "$w" $xy click "${2:-1}"; sleep 0.3; }
  until_ask() {
    local xy
    for _ in $(seq 50); do
      xy=$(ask "(e => { if (!e) return \"\"; const r = e.getBoundingClientRect(); return r.width ? Math.round(r.left + Math.min(r.width / 2, 60)) + \" \" + Math.round(r.top + r.height / 2) : \"\" })($1)")
      [ -n "$xy" ] && [ "${xy#ERROR}" = "$xy" ] && { echo "$xy"; return 0; }
      sleep 0.2
    done
    return 1
  }
  row() { echo "[...document.querySelectorAll(\"#draft-rows tr\")].find((t) => t.querySelector(\".name\")?.textContent === $(js "$1"))"; }
  rownames() { ask "[...document.querySelectorAll(\"#draft-rows tr .name\")].map((e) => e.textContent).join(\",\")"; }
  menu() { clickon "$(row "$1")" 3; clickon "document.querySelector(\"#row-menu [data-act=$2]\")"; }
  # The message the page shows (title | text), once it shows one; then Enter closes it.
  message() {
    local m
    m=$(ask_until true "document.getElementById(\"dlg-confirm\").open && document.getElementById(\"cfm-title\").textContent !== \"确认移至最近删除？\"" >/dev/null
        ask "document.getElementById(\"dlg-confirm\").open ? document.getElementById(\"cfm-title\").textContent + \" | \" + document.getElementById(\"cfm-desc\").textContent : \"none\"")
    echo "$m" | tr "\n" " "
    [ "$m" != none ] && { xdotool key Return; no_dialog; }
  }
  same() { [ "$(snap)" = "$before" ] && echo "nothing left" || echo "CHANGED: $(diff <(echo "$before") <(snap) | grep "^[<>]" | head -4 | tr "\n" " ")"; }
  toroot() { clickon "document.querySelector(\"#home-crumbs [data-lgo=\\\"\\\"]\")"; }

  pageask_reset
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"
  for _ in $(seq 20); do clickon "$(row "$name")"; until_ok 30 maximised && break; done
  editor_ready

  # An edit on a full disk, then space back: saved by itself.
  fill
  # The first cue field, clicked where the page shows it until it has the focus.
  q1in="document.querySelector(\"#cue-list li[data-id=q1] input\")"
  for _ in $(seq 10); do
    click_steady "$q1in"
    [ "$(ask_until true "document.hasFocus() && document.activeElement === $q1in")" = true ] && break
    xdotool windowactivate --sync "$w"
  done
  xdotool key End
  xdotool type --delay 80 "满"
  echo "full edit [$(ask_until 保存失败 "document.getElementById(\"save-state\").textContent.slice(0, 4)")] on disk $(q1)"
  echo "failure shown [$(ask "document.getElementById(\"save-state\").textContent")]"
  sleep 1
  rm -f "$root/.filler"; freed=$(date +%s)
  for _ in $(seq 160); do [ "$(q1)" = 甲乙满 ] && break; sleep 0.1; done
  state=$(ask_until true "!document.getElementById(\"save-state\").classList.contains(\"bad\") && document.getElementById(\"save-state\").textContent.endsWith(\"自动保存本地\")")
  echo "space back: on disk $(q1) status cleared $state after $(( $(date +%s) - freed )) s"

  # The subtitle file written over an older one, on a full disk of its own.
  srt=$data/srt-out
  mkdir -p "$srt"
  mount -t tmpfs -o size=1m vm-srt "$srt" || echo "no tmpfs for the subtitle file"
  printf "1\n00:00:01,000 --> 00:00:02,000\n旧\n" >"$srt/old.srt"
  oldsum=$(md5sum <"$srt/old.srt")
  dd if=/dev/zero of="$srt/.filler" bs=4k 2>/dev/null
  clickon "document.querySelector(\".tabs [data-tab=cues]\")"
  clickon "document.getElementById(\"btn-srt-out\")"
  until_ok 600 chooser; c=$(xdotool getactivewindow)
  # The path typed into the name field, Return; the chooser asks whether to replace: yes. A
  # Return the field took for its completion is given again.
  for _ in $(seq 40); do
    shown "$c" || break
    a=$(xdotool getactivewindow 2>/dev/null)
    if [ "$a" = "$c" ]; then
      clipboard clear; xdotool key ctrl+a ctrl+c
      [ "$(clipboard)" = "$srt/old.srt" ] || { xdotool key ctrl+a; xdotool type --delay 5 "$srt/old.srt"; }
      xdotool key Return
    elif [ -n "$a" ] && [ "$a" != "$w" ]; then
      echo "replace asked"; xdotool key Return
    fi
    sleep 0.5
  done
  said=$(ask_until true "document.getElementById(\"ed-status\").textContent.startsWith(\"导出\")" >/dev/null; ask "document.getElementById(\"ed-status\").textContent")
  echo "srt over a full disk [$said] old file $([ "$(md5sum <"$srt/old.srt")" = "$oldsum" ] && echo same || echo CHANGED) beside [$(cd "$srt" && ls -A | grep -v "^old.srt\$\|^.filler\$" | tr "\n" " ")]"
  # A message too long for the toast is shown whole in a dialog until it is read: read it.
  [ "$(ask "document.getElementById(\"dlg-msg\").open")" = true ] && { xdotool key Return; no_dialog; }
  xdotool key --clearmodifiers alt+F4; until_ok 100 eval "! maximised"; home_ready

  for disk in full read-only; do
    if [ $disk = full ]; then fill; else rm -f "$root/.filler"; mount -o remount,ro "$root" || echo "no remount"; fi
    before=$(snap)
    menu "$name" dup
    echo "$disk 复制: $(message) $(same)"
    before=$(snap)
    menu "$name" rename
    xdotool type --delay 30 "新名字"; xdotool key Return
    echo "$disk 重命名: $(message) $(same) rows $(rownames)"
    before=$(snap)
    menu "$name" del
    dialog_open dlg-confirm; sleep 0.3; xdotool key shift+Tab Return
    echo "$disk 删除: $(message) $(same)"
    before=$(snap)
    clickon "$(row 文件夹一)"
    ask_until 本地草稿›文件夹一 "document.getElementById(\"home-crumbs\").textContent" >/dev/null
    clickon "document.getElementById(\"btn-new\")"
    echo "$disk 开始创作: $(message) $(same) opened $(maximised && echo yes || echo no)"
    toroot
    before=$(snap)
    menu "$name" move
    dialog_open dlg-loc
    clickon "[...document.querySelectorAll(\".loc-row\")].find((r) => r.textContent.includes(\"文件夹一\"))"
    clickon "document.getElementById(\"loc-ok\")" 1
    # Until the message shows, the draft is listed where it is on disk.
    shown=kept
    for _ in $(seq 100); do
      r=$(ask "document.getElementById(\"dlg-confirm\").open + \" \" + [...document.querySelectorAll(\"#draft-rows tr .name\")].some((e) => e.textContent === $(js "$name"))")
      [ "${r#* }" = true ] || shown=moved
      [ "${r% *}" = true ] && break
    done
    m=$(message)
    # Inside the folder it is not listed either.
    clickon "$(row 文件夹一)"
    ask_until 本地草稿›文件夹一 "document.getElementById(\"home-crumbs\").textContent" >/dev/null
    inside=$(rownames)
    toroot
    echo "$disk 移动到: $m $(same) shown $shown inside [$inside] rows $(rownames)"
    before=$(snap)
    clickon "document.getElementById(\"home-mkdir\")"
    dialog_open dlg-input
    xdotool type --delay 30 "新文件夹"; xdotool key Return
    first=$(ask_until true "document.getElementById(\"input-err\").textContent !== \"\"" >/dev/null; ask "document.getElementById(\"input-err\").textContent")
    ask "(document.getElementById(\"input-err\").textContent = \"\", 1)" >/dev/null
    xdotool key Return
    again=$(ask_until true "document.getElementById(\"input-err\").textContent !== \"\"" >/dev/null; ask "document.getElementById(\"input-err\").textContent")
    xdotool key Escape; no_dialog
    echo "$disk 新建文件夹: [$first] again [$again] $(same)"
  done
  mount -o remount,rw "$root"
  xdotool key --clearmodifiers alt+F4
  wait $pid; echo "exit $?"' 2>&1)
. scripts/outcheck.sh
name="海边<b>日出</b>"
check "full edit [保存失败] on disk 甲乙" "an edit on a full disk shows 保存失败; draft.json keeps the last saved state"
check "failure shown [保存失败：磁盘空间不足，每 3 秒自动重试]" "it names the cause as the home page does, and says the save is tried again"
grep -q "^space back: on disk 甲乙满 status cleared true after \([0-9]\|1[0-5]\) s" <<<"$out" \
  && echo "  ok   space back: the edit on disk within 15 s without another edit, and the status clears" \
  || { echo "  FAIL space back: $(grep "^space back" <<<"$out")"; fail=1; }
for disk in full read-only; do
  [ $disk = full ] && cause=磁盘空间不足 || cause=磁盘是只读的
  check "$disk 复制: 复制失败 | 「海边<b>日出</b>」没有复制：$cause" "$disk: 复制 says what failed and why"
  check "$disk 重命名: 重命名失败 | 「海边<b>日出</b>」没有改名：$cause" "$disk: 重命名 says what failed and why"
  check "$disk 删除: 删除失败 | 「海边<b>日出</b>」没有移到最近删除：$cause" "$disk: 删除 says what failed and why"
  check "$disk 开始创作: 新建草稿失败 | 没有建成新草稿：$cause" "$disk: 开始创作 in a folder says what failed and why"
  check "$disk 移动到: 移动失败 | 「海边<b>日出</b>」没有移动，还在原来的位置：$cause" "$disk: 移动到 says what failed and why"
  check "$disk 新建文件夹: [没有新建：$cause" "$disk: 新建文件夹 says why in its dialog"
  check "again [没有新建：$cause" "$disk: and again, not 已经有同名的文件夹了"
  for a in 复制 重命名 删除 开始创作 移动到 新建文件夹; do
    grep -q "^$disk $a: .*nothing left" <<<"$out" && echo "  ok   $disk: $a leaves no file or folder and changes none" \
      || { echo "  FAIL $disk: $a left something: $(grep "^$disk $a:" <<<"$out")"; fail=1; }
  done
  grep -q "^$disk 重命名: .* rows 文件夹一,$name\$" <<<"$out" && echo "  ok   $disk: the row keeps its name" \
    || { echo "  FAIL $disk: the row after 重命名: $(grep "^$disk 重命名:" <<<"$out")"; fail=1; }
  grep -q "^$disk 开始创作: .* opened no" <<<"$out" && echo "  ok   $disk: no editor opens for a draft not made" \
    || { echo "  FAIL $disk: 开始创作: $(grep "^$disk 开始创作:" <<<"$out")"; fail=1; }
  grep -q "^$disk 移动到: .* shown kept inside \[\] rows 文件夹一,$name" <<<"$out" \
    && echo "  ok   $disk: 移动到 never shows the draft moved" \
    || { echo "  FAIL $disk: 移动到 showed a move that is not on disk: $(grep "^$disk 移动到:" <<<"$out")"; fail=1; }
done
check "replace asked" "the chooser asks before replacing the old subtitle file"
check "srt over a full disk [导出失败：「old.srt」没有写上：磁盘空间不足] old file same beside []" \
  "导出 SRT over a file of a full disk says 磁盘空间不足; the old file is as it was, nothing beside it"
check "exit 0" "the program ends with 0"
finish
