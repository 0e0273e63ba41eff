#!/usr/bin/env bash
# What the export run adds to the video export, in the release build: the single-clip benchmark's
# clip (180 s of 1080p, 60 cues, 6000 kbps, video only) exported by a click on 导出, twice. From
# the click until the finished .mp4 appears, less the span from the first ffmpeg child of the
# program to the last one leaving: an upper bound on the run's own share (checks, folder, draft
# save, card, progress), since the span outside ffmpeg also holds exportVideo's own drawing of
# the subtitle images. Target ≤ 2 % of the export's time. Media are made once in bench/.media.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/velunmira-cut ] || { echo "missing build/velunmira-cut: run scripts/build.sh" >&2; exit 2; }
media=$PWD/bench/.media
mkdir -p "$media"
src=$media/src1080.mp4
if [ ! -s "$src" ]; then
  echo "making src1080.mp4" >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=180" \
    -f lavfi -i sine=frequency=440:duration=180 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -shortest "$src.tmp.mp4" && mv "$src.tmp.mp4" "$src" || exit 1
fi
SRC=$src scripts/xrun.sh -t 900 -- bash -c '
  o=$VM_XDG/out; mkdir -p "$o"
  node -e "
    const fs=require(\"fs\"),p=require(\"path\");
    const [data,src,out]=process.argv.slice(1);
    const dir=p.join(data,\"com.velunmira.cut/drafts/bench\"); fs.mkdirSync(dir,{recursive:true});
    const lines=[\"今天我们一起去看海边的日出\",\"顺便把昨天拍的素材整理成一条短片\",\"这一段的声音有点小\",\"后面会再补一句旁白\"];
    const now=Date.now();
    fs.writeFileSync(p.join(dir,\"draft.json\"),JSON.stringify({schema:1,id:\"bench\",name:\"bench\",createdAt:now,updatedAt:now,ratio:\"16:9\",
      materials:[{id:\"v\",kind:\"video\",name:\"src1080.mp4\",path:src,size:fs.statSync(src).size,duration:180,width:1920,height:1080,hasAudio:true,colorSpace:\"bt709\"}],
      visual:[{id:\"c1\",materialId:\"v\",start:0,in:0,duration:180,volume:1,muted:false,scale:1,x:0,y:0}],audio:[],texts:[],
      cues:Array.from({length:60},(_,i)=>({id:\"q\"+i,start:i*3,end:i*3+2.5,text:(i+1)+\". \"+lines[i%4]})),
      export:{video:true,audio:false,subtitles:false,res:1080,fps:30,bitrate:\"custom\",videoKbps:6000,lastDir:out},
      trackLock:{text:false,cue:false,visual:false,audio:false}}));
  " "$XDG_DATA_HOME" "$SRC" "$o"
  ./build/velunmira-cut >/dev/null 2>&1 & pid=$!
  w=$(xdotool search --sync --name "^Velunmira剪辑$" | head -n1)
  sleep 3; xdotool windowactivate --sync "$w"
  xdotool mousemove --window "$w" 400 286 click 1; sleep 4
  now() { date +%s%N; }
  for round in 1 2; do
    rm -rf "$o/bench"
    xdotool mousemove 1564 38 click 1; sleep 2
    t0=$(now); xdotool mousemove 1067 847 click 1
    f0=""; f1=""
    until [ -f "$o/bench/bench.mp4" ]; do
      if pgrep -P "$pid" -x ffmpeg >/dev/null; then t=$(now); f0=${f0:-$t}; f1=$t; fi
      sleep 0.02
    done
    t1=$(now)
    node -e "const [a,b,c,d]=process.argv.slice(1).map(Number);const all=(d-a)/1e6,ff=(c-b)/1e6;
      console.log(\"round \"+process.argv[5]+\": click to file \"+(all/1000).toFixed(2)+\" s, ffmpeg \"+(ff/1000).toFixed(2)+\" s, outside ffmpeg \"+Math.round(all-ff)+\" ms = \"+(100*(all-ff)/ff).toFixed(2)+\" % (target ≤ 2 %)\")" \
      "$t0" "$f0" "$f1" "$t1" "$round"
    sleep 2; xdotool key Escape; sleep 1
  done
  kill "$pid"' 2>/dev/null | grep "^round"
