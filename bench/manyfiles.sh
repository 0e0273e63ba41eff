#!/usr/bin/env bash
# A draft of many distinct video files opened in the release build (see README): for each of
# COUNTS (default "50 200 500") a fresh program on the home page, its row clicked with the mouse,
# then for WATCH seconds (default 40) the host and web processes' memory sampled and the page
# asked a trivial question again and again (scripts/pageask.sh), each answer's round trip noted.
# Prints the home page's memory, the peak and last memory after opening, when the editor showed,
# and the longest answer overall and from 5 s after the click; the idle home page's own answers
# beside them. Files (0.5 s, 640×360, with sound) are made once in bench/.media/many.
#   BIN=path/to/velunmira-cut bench/manyfiles.sh   another build (figures before a change)
set -uo pipefail
cd "$(dirname "$0")/.."
node bench/manyseed.mjs media || exit 1
for n in ${COUNTS:-50 200 500}; do
  N=$n BIN=${BIN:-./build/velunmira-cut} WATCH=${WATCH:-40} scripts/xrun.sh -t $((${WATCH:-40} + 400)) -- bash -c '
    . scripts/pageask.sh
    . scripts/walk.sh
    node bench/manyseed.mjs "$XDG_DATA_HOME" "$N" >/dev/null
    ms() { date +%s%3N; }
    # Host and web processes, resident MB.
    mem() {
      local kb c
      kb=$(awk "/^VmRSS/ {print \$2}" /proc/$pid/status 2>/dev/null || echo 0)
      for c in $(cat /proc/$pid/task/*/children 2>/dev/null); do
        case $(cat /proc/$c/comm 2>/dev/null) in WebKit*) kb=$((kb + $(awk "/^VmRSS/ {print \$2}" /proc/$c/status 2>/dev/null || echo 0))) ;; esac
      done
      echo $((kb / 1024))
    }
    # One trivial question; prints its round trip in ms (120000 when none came within 2 minutes).
    asked() {
      local n t0 q
      n=$(($(cat "$pageask_dir/n" 2>/dev/null || echo 0) + 1)); echo "$n" >"$pageask_dir/n"
      q=$pageask_dir/ask-$n; t0=$(ms)
      printf "1" >"$q.tmp" && mv "$q.tmp" "$q.js"
      for _ in $(seq 24000); do [ -s "$q.json" ] && break; sleep 0.005; done
      [ -s "$q.json" ] && echo $(($(ms) - t0)) || echo 120000
    }
    pageask_reset
    VUZOZ_SELFTEST=$(pageask_config) "$BIN" >/dev/null 2>&1 & pid=$!
    w=$(main_window); home_ready; xdotool windowactivate --sync "$w"
    sleep 5
    idle=(); home=0
    for _ in $(seq 20); do idle+=($(asked)); m=$(mem); [ "$m" -gt "$home" ] && home=$m; sleep 0.1; done
    row="document.querySelector(\"#draft-rows tr.draft[data-dir\$=many-$N]\")"
    steady_at "$row" || { echo "BENCH $N files: no row"; kill $pid; exit 1; }
    t0=$(ms); xdotool click 1
    shown=""; peak=0; last=0; all=(); late=(); slow=()
    while [ $(( $(ms) - t0 )) -lt $((WATCH * 1000)) ]; do
      at=$(( $(ms) - t0 )); a=$(asked); all+=($a)
      [ $at -ge 5000 ] && late+=($a)
      [ "$a" -gt 250 ] && slow+=("$((at / 100))ds:$a")
      last=$(mem); [ "$last" -gt "$peak" ] && peak=$last
      if [ -z "$shown" ] && [ "$(ask "!document.getElementById(\"editor\").hidden && (window.vm?.player?.duration ?? 0) > 0")" = true ]; then shown=$(( $(ms) - t0 )); fi
      sleep 0.1
    done
    max() { local m=0 x; for x in "$@"; do [ "$x" -gt "$m" ] && m=$x; done; echo $m; }
    p50() { printf "%s\n" "$@" | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
    els=$(ask "document.querySelectorAll(\".stage-media\").length")
    # Then 10 s played in real time from 5 s, the sound the clock: each clip after the first whose
    # element is shown before it has a picture (or while it jumps) is a black frame at its boundary.
    play="(async () => { const p = window.vm.player; await p.seek(5); await p.play(); const t0 = performance.now(); let last = null, shown = 0, bare = 0, jumping = 0, most = 0; const late = []; while (performance.now() - t0 < 10000) { await new Promise((r) => requestAnimationFrame(r)); const all = [...document.querySelectorAll(\"video.stage-media\")]; most = Math.max(most, all.length); const v = all.find((x) => !x.hidden); if (v && v !== last && last === null) last = v; else if (v && v !== last) { shown++; if (v.readyState < 2) bare++; else if (v.seeking) jumping++; if (v.readyState < 2 || v.seeking) late.push((p.time % 0.5).toFixed(3)); last = v; } } const t = p.time; p.pause(); return shown + \" boundaries: \" + bare + \" without a picture yet, \" + jumping + \" jumping when their clip was shown (at \" + late.join(\" \") + \" s into it); played to \" + t.toFixed(1) + \" s, at most \" + most + \" elements\"; })()"
    n=$(($(cat "$pageask_dir/n") + 1)); echo "$n" >"$pageask_dir/n"
    printf "%s" "$play" >"$pageask_dir/ask-$n.tmp" && mv "$pageask_dir/ask-$n.tmp" "$pageask_dir/ask-$n.js"
    for _ in $(seq 600); do [ -s "$pageask_dir/ask-$n.json" ] && break; sleep 0.1; done
    played=$(cat "$pageask_dir/ask-$n.json" 2>/dev/null || echo "no answer")
    echo "BENCH $N files: home $home MB; after opening peak $peak MB (+$((peak - home))), at ${WATCH} s $last MB (+$((last - home))); editor shown after ${shown:-never} ms; stage elements $els"
    echo "BENCH $N files: answers ${#all[@]}, longest $(max "${all[@]}") ms, from 5 s longest $(max "${late[@]}") ms (p50 $(p50 "${late[@]}") ms); idle home page p50 $(p50 "${idle[@]}") ms, longest $(max "${idle[@]}") ms"
    echo "BENCH $N files: answers over 250 ms (tenths of a second after the click:ms): ${slow[*]:-none}"
    echo "BENCH $N files: playing: $played"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
  ' 2>/dev/null | grep --line-buffered "^BENCH"
done
