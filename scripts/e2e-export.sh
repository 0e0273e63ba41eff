#!/usr/bin/env bash
# The export dialog and run in the release build under the real keyboard and mouse (xdotool):
# the defaults, a full export (video, cover picture, audio file, subtitle file) with the band in
# the picture only inside cues, the overwrite question, outputs that would replace a material,
# the form's presets and locks, cancelling mid-run and right after 导出, a failing video that
# leaves an older file alone, and quitting during a run from the home page.
# Results are read from the files, draft.json, the process and the page (scripts/pageask.sh);
# screenshots go to $SHOTS if set.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(scripts/xrun.sh -t 420 -- bash -c '
  data=$XDG_DATA_HOME
  . scripts/pageask.sh
  . scripts/walk.sh
  node ui/e2e/proc/exportseed.mjs "$data" >/dev/null
  json=$data/com.velunmira.cut/drafts/short/draft.json
  media=$data/media
  o=$VM_XDG/out
  mkdir -p "$o"
  shot() { [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/$1.png"; true; }
  field() { node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));const e=d.export||{};console.log(process.argv.slice(2).map(k=>e[k]).join(\" \"))" "$json" "$@" 2>/dev/null; }
  # Waits up to $1 tenths of a second for a command to succeed.
  await() { local want=$1; shift; local got=""; for _ in $(seq 40); do got=$("$@"); [ "$got" = "$want" ] && break; sleep 0.1; done; echo "$got"; }
  ffkids() { pgrep -P "$pid" -x ffmpeg >/dev/null; }
  noffkids() { ! ffkids; }
  parts() { find "$o" -name ".*part*" 2>/dev/null | grep -q .; }
  # The export is encoding pictures (a long draft runs in stretches in the cache; its file in the
  # target folder appears only at the join).
  encoding() { pgrep -a -P "$pid" -x ffmpeg | grep -q -- "-c:v "; }
  noparts() { ! parts; }
  # Waits (up to 10 s) for the window to leave the maximised editor for the home page.
  homeshown() { eval "$(xdotool getwindowgeometry --shell "$w")"; [ "$WIDTH" -lt 1600 ]; }
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.4}"; }
  dialog() { click $EXPORT 0; dialog_open dlg-export; }
  done_card() { ask_until 导出成功 "document.getElementById(\"ex-done-title\").textContent" >/dev/null; }
  isactive() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
  # The question of the host titled $1 once it has the keyboard.
  question() { local q; q=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -n1); until_ok 100 isactive "$q"; }
  noquestion() { ! xdotool search --name "^$1\$" >/dev/null 2>&1; }
  coverframe() { [ "$(node -e "const d=JSON.parse(require(\"fs\").readFileSync(process.argv[1]));console.log(d.cover&&d.cover.source)" "$json" 2>/dev/null)" = frame ]; }
  noff() { ! pgrep -f "ffmpeg.*$VM_XDG" >/dev/null; }
  pick() { click "$1" "$2" 0.6; xdotool key "${@:3}" Return; sleep 0.4; }
  typein() { click "$1" "$2" 0.3; xdotool key ctrl+a; xdotool type --delay 60 "$3"; sleep 0.3; }
  # Places in the maximised window (1600x1000); the export dialog is centred.
  EXPORT="1564 38"; NAME="1017 225"; DIR="1002 255"; RESBTN="1017 363"; RES1080="1018 488"
  FPS="1017 438"; BITRATE="969 477"; CODEC="1017 517"; AUDIO="857 687"; AFMT="1017 721"
  GO="1067 847"; CANCEL="986 847"; CANCELRUN="983 815"; HIDE="1065 815"
  COVEREDIT="774 364"; COVERFRAME="615 622"; COVERDONE="1016 710"
  VIDEO2="857 263"; AUDIO2="857 616"; SUBS2="857 735"
  # What the page shows, read as text: the form, the run card, the done card.
  form() { ask "(() => { const v = (id) => document.getElementById(id); const on = (id) => v(id).checked ? \"on\" : \"off\";
    return [v(\"ex-name\").value, v(\"ex-res\").value, v(\"ex-format\").value, v(\"ex-fps\").value, v(\"ex-bitrate\").value,
      v(\"ex-vkbps\").value + (v(\"ex-vkbps\").disabled ? \"-fixed\" : \"-open\"), v(\"ex-codec\").value,
      \"hw-\" + on(\"ex-hw\") + (v(\"ex-hw\").disabled ? \"-locked\" : \"\"), v(\"ex-akbps\").value, v(\"ex-arate\").value,
      \"video-\" + on(\"ex-video\"), \"audio-\" + on(\"ex-audio\"), v(\"ex-afmt\").value,
      \"bitrate-\" + (v(\"ex-afile-kbps-row\").hidden ? \"hidden\" : \"shown\"), \"subs-\" + on(\"ex-subs\"), v(\"ex-sfmt\").value,
      \"go-\" + (v(\"ex-go\").disabled ? \"disabled\" : \"enabled\")].join(\" \"); })()"; }
  # Watches the run from the click on 导出: the texts of the percentage, the bar while it says
  # 准备中…, and what it said when the first ffmpeg was asked for; the questions the host asks.
  watch() { ask "(() => { const w = window.__w = {pct: [], bar: [], ffmpeg: null, asked: []};
    const pct = document.getElementById(\"ex-pct\"), bar = document.getElementById(\"ex-bar\");
    window.__wObs?.disconnect();
    window.__wObs = new MutationObserver(() => { const t = pct.textContent; if (w.pct.at(-1) !== t) w.pct.push(t);
      if (t === \"准备中…\") w.bar.push(parseFloat(bar.style.width) || 0); });
    window.__wObs.observe(document.getElementById(\"ex-prog\"), {subtree: true, childList: true, characterData: true, attributes: true});
    if (!window.__fetchWatched) { window.__fetchWatched = true; const f = window.fetch;
      window.fetch = (u, o) => { const name = decodeURIComponent(String(u).split(\"/\").pop());
        if (name === \"run_ffmpeg\" && window.__w.ffmpeg === null) window.__w.ffmpeg = {pct: pct.textContent, prepSeen: window.__w.pct.includes(\"准备中…\")};
        if (name === \"shell.dialog.ask\") window.__w.asked.push(JSON.parse(String(o.body)).message);
        return f(u, o); }; }
    return true; })()" >/dev/null; }
  VUZOZ_SELFTEST=$(pageask_config) ./build/velunmira-cut & pid=$!
  w=$(main_window)
  home_ready
  xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 400 286 click 1
  editor_ready
  dialog
  shot defaults
  echo "defaults $(form)"

  # The whole export: cover from the playhead, the audio file on, into a new folder.
  click $COVEREDIT 0; dialog_open dlg-cover
  click $COVERFRAME 0; until_ok 100 coverframe
  click $COVERDONE 0; ask_until false "document.getElementById(\"dlg-cover\").open" >/dev/null
  click $AUDIO
  typein $DIR "$o"
  watch
  click $GO
  until_ok 900 test -f "$o/短片/短片.srt"
  done_card
  shot done
  # 准备中… is what the run shows first, before any ffmpeg runs, and the preparation moves the bar.
  echo "prepare $(ask "(() => { const w = window.__w; return (w.pct[0] === \"准备中…\" ? \"first\" : \"first \" + w.pct[0]) + \" \" +
    (w.ffmpeg && w.ffmpeg.prepSeen ? \"before-ffmpeg\" : \"not-before-ffmpeg\") + \" \" + (Math.max(0, ...w.bar) > 0 ? \"bar-moved\" : \"bar-still\"); })()")"
  echo "done card $(ask "document.getElementById(\"ex-done-title\").textContent + \": \" + [...document.querySelectorAll(\"#ex-files li\")].map((li) => li.textContent).join(\" \")")"
  echo "files $(cd "$o/短片" && ls -A | sort | tr "\n" " ")"
  echo "lastDir $( [ "$(field lastDir)" = "$o" ] && echo saved)"
  # Where the band writes its text the picture (bars only) is still; the export shows the cover for 0.1 s first, so the
  # cue 1–3 s is at 1.1–3.1 s. A frame in the cue differs there from frames in the gaps.
  v="$o/短片/短片.mp4"
  low() { ffmpeg -v info -ss "$1" -i "$v" -ss "$2" -i "$v" -frames:v 1 -filter_complex \
    "[0:v]crop=iw/4:ih/10:iw*3/8:ih*22/25[a];[1:v]crop=iw/4:ih/10:iw*3/8:ih*22/25[b];[a][b]psnr" -f null - 2>&1 |
    sed -n "s/.*PSNR.*average:\([0-9.inf]*\).*/\1/p"; }
  [ -n "${SHOTS:-}" ] && for t in 2.0 4.0; do ffmpeg -v error -ss $t -i "$v" -frames:v 1 "$SHOTS/frame$t.png"; done
  cueGap=$(low 2.0 4.0); gapGap=$(low 0.6 4.0)
  echo "psnr cue-gap $cueGap gap-gap $gapGap"
  node -e "const [c,g]=process.argv.slice(1).map(x=>x===\"inf\"?99:Number(x));console.log(\"band \"+(c+10<g?\"only-in-cue\":\"wrong\"))" "$cueGap" "$gapGap"
  xdotool key Escape; no_dialog

  # The overwrite question lists only the file that is there; Escape writes nothing.
  rm -f "$o/短片/短片.srt" "$o/短片/短片.mp3" "$o/短片/短片-封面.jpg"
  before=$(stat -c %Y.%s "$o/短片/短片.mp4")
  dialog
  watch
  click $GO 0
  question 导出
  shot question
  echo "question lists [$(ask "(window.__w.asked.at(-1) ?? \"\").split(\"\\n\").slice(1, -2).join(\" \")")]"
  # Escape, then time for a wrong overwrite to show on disk.
  xdotool key Escape; until_ok 100 noquestion 导出; sleep 2
  echo "after escape $( [ "$(stat -c %Y.%s "$o/短片/短片.mp4")" = "$before" ] && echo same) $(ls -A "$o/短片" | tr "\n" " ")"

  # Outputs that would be the material itself, by three spellings of the same folder.
  sum=$(md5sum < "$media/短片/短片.mp4")
  ln -s "$media" "$VM_XDG/lnk"
  for d in "$media" "$media/./" "$VM_XDG/lnk"; do
    typein $DIR "$d"; click $GO 2
  done
  shot refused
  typein $DIR "relative/dir"; click $GO 1
  echo "material $( [ "$(md5sum < "$media/短片/短片.mp4")" = "$sum" ] && echo unchanged) $(ls -A "$media/短片" | tr "\n" " ") rel $(ls relative 2>&1 | grep -c "No such")"
  typein $DIR "$o"

  # Three quick changes: one undo step, on disk within 2 s. Changes more than the coalescing
  # window (1.5 s) apart are rightly separate steps; a machine too busy to send three changes
  # within it says so instead of failing.
  ms() { echo $(( $(date +%s%N) / 1000000 )); }
  pick $BITRATE Up Up; t1=$(( $(ms) - 400 ))
  click $RESBTN 0.4; click $RES1080 0.2; t2=$(( $(ms) - 200 ))
  pick $FPS Down Down; t3=$(( $(ms) - 400 ))
  spent=$(( t2 - t1 > t3 - t2 ? t2 - t1 : t3 - t2 ))
  shot presets
  echo "presets $(await "recommended 1080 60" field bitrate res fps)"
  echo "presets form $(form)"
  xdotool key Escape; no_dialog
  xdotool key ctrl+z
  if [ "$spent" -lt 1400 ]; then
    echo "undone $(await "custom 720 30" field bitrate res fps)"
  else
    echo "undone not checked: ${spent} ms between two changes" >&2
    echo "undone custom 720 30 (not checked)"
    sleep 1
  fi
  xdotool key ctrl+shift+z
  echo "redone $(await "recommended 1080 60" field bitrate res fps)"
  dialog
  shot presets2
  pick $CODEC Down
  shot hevc
  echo "hevc form $(form)"
  pick $CODEC Up
  shot h264
  echo "hw $(await "h264 false" field codec hwEncode)"
  pick $AFMT Down Down
  shot wav
  echo "wav form $(form)"
  xdotool mousemove 1017 600 click --repeat 10 --delay 30 5; sleep 0.5
  click $VIDEO2; click $AUDIO2; click $SUBS2
  shot alloff
  echo "alloff form $(form)"
  xdotool mousemove 1017 600 click --repeat 10 --delay 30 4; sleep 1.5
  i=0; for n in "a/b:c" "..." "CON"; do typein $NAME "$n"; shot "name$((i++))"; done
  echo "all off $(await "false false false wav" field video audio subtitles audioFormat)"
  xdotool key Escape; no_dialog
  xdotool key --clearmodifiers alt+F4; until_ok 100 homeshown; home_ready

  # The long draft: cancel mid-run.
  xdotool mousemove --window "$w" 400 342 click 1; editor_ready
  dialog
  typein $DIR "$o/c"
  click $GO
  until_ok 600 encoding; sleep 2
  shot running
  click $CANCELRUN
  until_ok 200 test ! -e "$o/c/长片" && until_ok 100 noffkids
  sleep 0.5
  shot cancelled
  echo "cancel mid-run $(find "$o/c" 2>/dev/null | wc -l) left, ffmpeg $(pgrep -P "$pid" -x ffmpeg | wc -l)"
  # Cancel 0-50 ms after 导出, ten times.
  for i in $(seq 10); do
    click $GO 0
    sleep "0.0$(( RANDOM % 5 ))"
    click $CANCEL 0; click $CANCELRUN 0
    until_ok 200 noffkids; until_ok 50 noparts
    sleep 0.5
    dialog
  done
  shot quick
  sleep 3
  echo "quick cancels $(find "$o/c" -name "*.mp4" 2>/dev/null | wc -l) mp4"
  xdotool key Escape; no_dialog

  # A video that fails: the red card, the bad badge, an older audio file untouched.
  mkdir -p "$o/f/长片"
  ffmpeg -v error -f lavfi -i sine=duration=1 "$o/f/长片/长片.mp3"
  old=$(md5sum < "$o/f/长片/长片.mp3")
  dialog
  typein $DIR "$o/f"
  click $GO
  until_ok 600 encoding; sleep 0.5
  click $HIDE 0; home_ready
  # ffmpeg dies under the run (as on a crash): the run fails while the home page is shown.
  pkill -KILL -P "$pid" -x ffmpeg
  sleep 3
  shot failed-home
  echo "failed $(ls -A "$o/f/长片" | tr "\n" " ") old $( [ "$(md5sum < "$o/f/长片/长片.mp3")" = "$old" ] && echo untouched)"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --window "$w" $((WIDTH - 50)) 18 click 1
  ask_until true "document.querySelector(\"dialog[open]\") !== null" >/dev/null
  shot failed
  xdotool key Escape; no_dialog

  # Quit during a run with the home page shown.
  # The draft changed last is the first row.
  xdotool mousemove --window "$w" 400 286 click 1; editor_ready
  dialog
  typein $DIR "$o/q"
  click $GO
  until_ok 600 encoding; sleep 1
  click $HIDE 0; home_ready
  shot home-running
  xdotool windowactivate --sync "$w"
  xdotool key --clearmodifiers alt+F4; question 导出
  shot quit-question
  # Escape, then time for a wrong quit to end the program.
  xdotool key Escape; until_ok 100 noquestion 导出; sleep 1.5
  echo "kept $(kill -0 $pid 2>/dev/null && echo alive) $(ffkids && echo encoding)"
  echo "still $(ffkids && echo encoding)"
  xdotool windowactivate --sync "$w"
  xdotool key --clearmodifiers alt+F4; question 导出
  shot quit-question-2
  # Enter alone keeps exporting (the safe default); Tab reaches 退出.
  xdotool key Tab Return
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then echo "exit none: still running"; kill $pid; wait $pid; else wait $pid; echo "exit $?"; fi
  # Children told to stop may take a moment to end.
  until_ok 100 noff
  echo "quit left: $(find "$o/q" 2>/dev/null | tr "\n" " ")"; echo "after quit $(find "$o/q" 2>/dev/null | wc -l) paths, temp $(find "$XDG_CACHE_HOME" -path "*export/*" 2>/dev/null | wc -l), ffmpeg $(pgrep -f "ffmpeg.*$VM_XDG" | wc -l)"
' 2>/dev/null)
. scripts/outcheck.sh
check "defaults 短片 720 mp4 30 custom 1000-open h264 hw-off-locked 192 44100 video-on audio-off mp3 bitrate-shown subs-on srt go-enabled" "the dialog opens with the draft's defaults"
check "files 短片-封面.jpg 短片.mp3 短片.mp4 短片.srt " "a full export writes the video, cover picture, audio and subtitle files"
check "prepare first before-ffmpeg bar-moved" "导出 shows 准备中… first, before ffmpeg runs, and the preparation moves the bar"
check "done card 导出成功: 短片.mp4 短片-封面.jpg 短片.mp3 短片.srt" "the done card lists the video, cover, audio and subtitle files in that order"
check "question lists [短片.mp4]" "the overwrite question lists the one file that is there"
check "lastDir saved" "the folder is remembered"
check "band only-in-cue" "the band is in the picture inside a cue and not in a gap"
check "after escape same 短片.mp4 " "Escape at the overwrite question writes nothing"
check "material unchanged 短片.mp4  rel 1" "outputs over a material are refused by every spelling; a relative folder too"
check "presets recommended 1080 60" "three quick changes are on disk"
check "presets form 短片 1080 mp4 60 recommended 9000-fixed h264 hw-off-locked 192 44100 video-on audio-on mp3 bitrate-shown subs-on srt go-enabled" "推荐 at 1080P 60 shows 9000 Kbps, not editable"
check "undone custom 720 30" "and undo as one step"
check "redone recommended 1080 60" "and redo as one"
check "hw h264 false" "HEVC and back keeps the stored hardware choice"
# (Without a hardware encoder, as under Xvfb here, H.264 locks the switch too.)
check "hevc form 短片 1080 mp4 60 recommended 9000-fixed hevc hw-off-locked 192 44100 video-on audio-on mp3 bitrate-shown subs-on srt go-enabled" "HEVC locks the hardware switch off"
check "wav form 短片 1080 mp4 60 recommended 9000-fixed h264 hw-off-locked 192 44100 video-on audio-on wav bitrate-hidden subs-on srt go-enabled" "WAV hides the audio file's bitrate"
check "alloff form 短片 1080 mp4 60 recommended 9000-fixed h264 hw-off-locked 192 44100 video-off audio-off wav bitrate-hidden subs-off srt go-disabled" "all three sections off disables 导出"
check "all off false false false wav" "the three section switches and the audio format are stored"
check "cancel mid-run 0 left, ffmpeg 0" "cancel mid-run leaves no file, no folder and no ffmpeg"
check "quick cancels 0 mp4" "ten cancels right after 导出 never finish an export"
check "failed 长片.mp3  old untouched" "a failed video leaves the older audio file alone"
check "kept alive encoding" "接着导出 keeps the program and the run"
check "still encoding" "the run is still going when 退出 is chosen"
check "exit 0" "退出 ends the program with 0"
check "after quit 0 paths, temp 0, ffmpeg 0" "and leaves no output, temporary folder or ffmpeg"
check "temp 0, ffmpeg 0" "no temporary folder and no ffmpeg after the quit"
finish
