// In the real engine: the maximum pyramid of a 2-hour waveform, one drawWave of a 1,600 px lane
// across the zoom range, and one pass of the audio scheduler on a draft of 300 clips.
import { AudioEngine, type AudioSource } from "../ui/playback/audio";
import { invoke } from "../ui/shell/bridge";
import { maxPyramid, Waveforms } from "../ui/timeline/waveform";

// The engine's clock ticks coarsely: time batches of calls and divide.
function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function perCall(batches: number, perBatch: number, fn: (i: number) => void): { median: number; max: number } {
  const out: number[] = [];
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let i = 0; i < perBatch; i++) fn(i);
    out.push((performance.now() - t0) / perBatch);
  }
  return { median: median(out), max: Math.max(...out) };
}

function noiseBytes(n: number): Uint8Array {
  const out = new Uint8Array(n);
  let s = 12345;
  for (let i = 0; i < n; i++) {
    s = (Math.imul(s, 1103515245) + 12345) & 0x7fffffff;
    // Speech-like: mostly quiet with louder stretches.
    out[i] = (s >> 23) & (i % 700 < 300 ? 255 : 31);
  }
  return out;
}

const fmt = (x: number) => x.toFixed(3);

function benchPyramid(): void {
  const bytes = noiseBytes(720_000);
  maxPyramid(bytes);
  const r = perCall(20, 5, () => maxPyramid(bytes));
  console.log(`BENCH pyramid of 720,000 bytes (2 h): median ${fmt(r.median)} ms, worst batch ${fmt(r.max)} ms (target ≤ 30 ms)`);
}

function benchDrawWave(): void {
  const header = 174;
  const lane = 1600;
  // Long enough to fill the lane even at 0.02 px/s (80,000 s), so every column does real lookups.
  const bytes = noiseBytes(8_000_000);
  const zooms = [0.02, 0.05, 0.2, 1, 5, 20, 80, 400];
  for (const ratio of [1, 2]) {
    const canvas = document.createElement("canvas");
    canvas.width = (header + lane) * ratio;
    canvas.height = 51 * ratio;
    document.body.append(canvas);
    const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const rows: string[] = [];
    let worst = 0;
    for (const zoom of zooms) {
      const scroll = zoom <= 0.02 ? 0 : 1000;
      const host = {
        xToT: (x: number) => scroll + (x - header) / zoom,
        tToX: (t: number) => header + (t - scroll) * zoom,
        cssWidth: () => header + lane,
        pixelRatio: () => ratio,
        request: () => {},
      };
      const waves = new Waveforms(host, () => Promise.reject(new Error("not read here")));
      waves.waves.set("m", bytes);
      const rect = { x: header, y: 0, w: lane, h: 51 };
      const draw = () => {
        ctx.clearRect(0, 0, header + lane, 51);
        waves.drawWave(ctx, "m", 0, 0, rect, false);
      };
      draw(); // builds the pyramid once
      const call = perCall(15, 20, draw);
      const raster = perCall(15, 20, () => {
        draw();
        ctx.getImageData(header + lane / 2, 40, 1, 1);
      });
      worst = Math.max(worst, call.median, raster.median);
      rows.push(`${zoom} px/s ${fmt(call.median)}/${fmt(raster.median)}`);
    }
    console.log(
      `BENCH drawWave 1,600 px lane at pixel ratio ${ratio} (median per call / with raster, ms): ${rows.join(", ")}; ` +
        `worst ${fmt(worst)} ms (target ≤ 1.5 ms)`,
    );
    canvas.remove();
  }
}

async function benchSchedule(): Promise<void> {
  // Decoded chunks are synthesised: the pass, not the host's ffmpeg, is measured.
  const engine = new AudioEngine(undefined, async (_path, _start, duration) => {
    const f = new Float32Array(Math.round(duration * 48000) * 2);
    for (let i = 0; i < f.length; i += 97) f[i] = 0.1;
    return f.buffer;
  });
  const sources: AudioSource[] = [];
  for (let i = 0; i < 200; i++) {
    sources.push({ clipId: `a${i}`, path: "/bench/talk.wav", start: i * 6, in: (i * 6) % 600, duration: 6, gain: 1 });
  }
  for (let i = 0; i < 100; i++) {
    sources.push({ clipId: `v${i}`, path: "/bench/video.mp4", start: i * 12, in: (i * 12) % 300, duration: 12, gain: 0.5 });
  }
  await engine.start(300, sources);
  clearInterval(engine.timer); // the passes below are driven by hand
  await new Promise((r) => setTimeout(r, 500)); // prefetches land in the cache
  const steady = perCall(20, 50, () => engine.schedule());
  // Passes that start segments: forget what was scheduled so that each pass starts them again.
  const fresh: number[] = [];
  let started = 0;
  for (let b = 0; b < 20; b++) {
    const before = engine.nodes.size;
    const t0 = performance.now();
    for (let i = 0; i < 20; i++) {
      engine.scheduled.clear();
      engine.schedule();
    }
    await Promise.resolve(); // the cached chunks' segments start in the passes' own microtasks
    fresh.push((performance.now() - t0) / 20);
    started = (engine.nodes.size - before) / 20;
    for (const node of engine.nodes) node.stop();
    engine.nodes.clear();
  }
  engine.stop();
  console.log(
    `BENCH schedule pass over ${sources.length} sources: nothing new ${fmt(steady.median)} ms; ` +
      `starting ${started} segments median ${fmt(median(fresh))} ms, worst batch ${fmt(Math.max(...fresh))} ms (target ≤ 1 ms)`,
  );
}

async function main(): Promise<void> {
  benchPyramid();
  benchDrawWave();
  await benchSchedule();
  await invoke("exit_app", { code: 0 });
}

void main();
