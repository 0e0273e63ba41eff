// Timeline draw() at 80 px/s and at fit zoom, and cue-list render() and update(), on a draft of
// 5,000 cues and 200 clips with waveforms, the canvas 1600 × 290 CSS px. Each figure is given
// as the JavaScript time of the call and with a one-pixel read-back (canvas) or a layout flush
// (list), which make the engine finish the work the call queued.
import "../ui/style/main.css";
import { newDraft } from "../ui/model/draft";
import { store } from "../ui/model/store";
import type { Draft } from "../ui/model/types";
import { player } from "../ui/playback/player";
import { invoke } from "../ui/shell/bridge";
import { cueList } from "../ui/timeline/cuelist";
import { timeline } from "../ui/timeline/timeline";

const W = 1600;
const H = 290;
const CUES = 5000;
const SPAN = 3; // one cue every 3 s: 15,000 s in all
const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";

function bigDraft(): Draft {
  const d = newDraft("基准");
  const len = CUES * SPAN;
  const per = len / 100;
  for (let i = 0; i < 100; i++) {
    d.materials.push({ id: `a${i}`, kind: "audio", name: `录音${i}.m4a`, path: `/nowhere/a${i}.m4a`, size: 1, duration: per });
    d.materials.push({ id: `v${i}`, kind: "video", name: `镜头${i}.mp4`, path: `/nowhere/v${i}.mp4`, size: 1, duration: per, width: 1920, height: 1080, hasAudio: true });
    const clip = { start: i * per, in: 0, duration: per, volume: i % 3 ? 1 : 0.8, muted: false };
    d.visual.push({ ...clip, id: `vc${i}`, materialId: `v${i}`, scale: 1, x: 0, y: 0 });
    d.audio.push({ ...clip, id: `ac${i}`, materialId: `a${i}` });
  }
  for (let i = 0; i < 20; i++) d.texts.push({ id: `t${i}`, text: `标题${i}`, start: i * 700, duration: 5 + (i % 3) * 400, style: { ...d.subtitleStyle } });
  for (let i = 0; i < CUES; i++) {
    const n = 8 + (i % 19);
    d.cues.push({ id: `c${i}`, start: i * SPAN, end: i * SPAN + 2.4, text: words.slice(i % 10, i % 10 + n) });
  }
  return d;
}

/** A speech-like loudness curve, one byte per 10 ms. */
function waveBytes(seconds: number, seed: number): Uint8Array {
  const out = new Uint8Array(Math.round(seconds * 100));
  let x = seed * 7919 + 1;
  for (let i = 0; i < out.length; i++) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    const envelope = Math.abs(Math.sin(i / 150)) * Math.abs(Math.sin(i / 23));
    out[i] = Math.min(255, Math.round(envelope * 230 + (x % 25)));
  }
  return out;
}

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `p50 ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
}

function mount(): { canvas: HTMLCanvasElement; list: HTMLOListElement } {
  const box = document.createElement("div");
  box.className = "tl-canvas";
  box.style.cssText = `position:absolute;left:0;top:0;width:${W}px;height:${H}px`;
  const canvas = document.createElement("canvas");
  box.append(canvas);
  const scroller = document.createElement("div");
  scroller.style.cssText = `position:absolute;left:0;top:${H + 10}px;width:380px;height:500px;overflow:auto`;
  const list = document.createElement("ol");
  list.id = "cue-list";
  scroller.append(list);
  document.body.append(box, scroller);
  return { canvas, list };
}

async function main(): Promise<void> {
  const { canvas, list } = mount();
  const hooks = { getSelection: () => null, select: () => {}, status: () => {} };
  timeline.attach(canvas, { ...hooks, editCover: () => {} });
  cueList.attach(list, hooks);
  const draft = bigDraft();
  store.load({ dir: "/nowhere", draft });
  for (let i = 0; i < 100; i++) timeline.waves.waves.set(`a${i}`, waveBytes(draft.audio[i].duration, i));
  const duration = CUES * SPAN;
  const ctx = canvas.getContext("2d")!;
  const r = window.devicePixelRatio;

  const drawRun = (label: string, views: number, setView: (i: number) => void) => {
    const call: number[] = [];
    const raster: number[] = [];
    for (let pass = 0; pass < 2; pass++) {
      for (let i = 0; i < views; i++) {
        setView(i);
        const t0 = performance.now();
        timeline.draw();
        const t1 = performance.now();
        ctx.getImageData(0, 0, 1, 1);
        const t2 = performance.now();
        // The first pass warms the caches (label widths, waveform pyramids).
        if (pass === 1) {
          call.push(t1 - t0);
          raster.push(t2 - t0);
        }
      }
    }
    console.log(`BENCH draw() ${label} (${W}x${H} at ratio ${r}, canvas ${canvas.width}x${canvas.height}): ${stats(call)}; with read-back ${stats(raster)}`);
  };

  // A new view every draw, as while scrolling, zooming or dragging: all of it is drawn.
  timeline.zoomForProofread();
  drawRun("at 80 px/s, new view each draw", 300, (i) => {
    timeline.scroll = ((i * 997) % 300) * (duration / 300);
  });
  // Playback: the playhead moves a frame's worth each draw and the view follows it by pages.
  let t = 5000;
  drawRun("at 80 px/s, playing (60 frames a second)", 300, () => {
    t += 1 / 60;
    player.t = t;
    timeline.follow(t);
  });
  timeline.zoomToFit();
  drawRun(`at fit zoom (${timeline.pxPerSec.toFixed(4)} px/s), new selection each draw`, 100, (i) => {
    timeline.hooks.getSelection = () => ({ kind: "cue", id: `c${i * 50}` });
  });

  const render: number[] = [];
  const renderFlush: number[] = [];
  for (let i = 0; i < 12; i++) {
    const t0 = performance.now();
    cueList.render();
    const t1 = performance.now();
    void list.getBoundingClientRect().height;
    list.lastElementChild!.getBoundingClientRect();
    const t2 = performance.now();
    if (i >= 2) {
      render.push(t1 - t0);
      renderFlush.push(t2 - t0);
    }
  }
  console.log(`BENCH cueList.render() of ${list.children.length} rows: ${stats(render)}; with layout ${stats(renderFlush)}`);

  const update: number[] = [];
  const updateFlush: number[] = [];
  for (let i = 0; i < 100; i++) {
    store.commit("edit", (d) => void (d.cues[(i * 37) % CUES].text += "。"), "bench");
    const t0 = performance.now();
    cueList.update();
    const t1 = performance.now();
    void list.getBoundingClientRect().height;
    const t2 = performance.now();
    update.push(t1 - t0);
    updateFlush.push(t2 - t0);
  }
  console.log(`BENCH cueList.update() of ${list.children.length} rows: ${stats(update)}; with layout ${stats(updateFlush)}`);
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? e.stack : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
