import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AudioEngine, type AudioOut, type AudioSource, type OutBuffer, type OutGain, type OutNode, type OutPlayer } from "./audio";

// A manual-clock audio output that records every buffer player's start.

class FakeNode implements OutNode {
  connected: OutNode[] = [];
  connect(dest: OutNode): unknown {
    this.connected.push(dest);
    return dest;
  }
  disconnect(): void {
    this.connected = [];
  }
}

class FakeBuffer implements OutBuffer {
  readonly channels: Float32Array[];
  constructor(
    channels: number,
    readonly length: number,
    readonly rate: number,
  ) {
    this.channels = Array.from({ length: channels }, () => new Float32Array(length));
  }
  get duration(): number {
    return this.length / this.rate;
  }
  getChannelData(channel: number): Float32Array {
    return this.channels[channel];
  }
}

class FakeGain extends FakeNode implements OutGain {
  gain = { value: 1 };
}

interface Start {
  when: number;
  offset: number;
  duration: number;
  buf: FakeBuffer;
  stage: FakeGain;
  player: FakePlayer;
}

class FakePlayer extends FakeNode implements OutPlayer {
  buffer: OutBuffer | null = null;
  onended: ((ev: Event) => unknown) | null = null;
  stopped = false;
  constructor(private readonly out: FakeOutput) {
    super();
  }
  start(when = 0, offset = 0, duration = 0): void {
    const stage = this.connected[0] as FakeGain;
    this.out.starts.push({ when, offset, duration, buf: this.buffer as FakeBuffer, stage, player: this });
  }
  stop(): void {
    if (this.stopped) throw new Error("InvalidStateError");
    this.stopped = true;
  }
}

class FakeOutput implements AudioOut {
  currentTime = 0;
  state = "suspended";
  closed = false;
  destination = new FakeNode();
  starts: Start[] = [];
  /** "run": resume works; "hang": resume never settles; "stuck": resolves but stays suspended. */
  constructor(private readonly resumeMode: "run" | "hang" | "stuck" = "run") {}
  resume(): Promise<void> {
    if (this.resumeMode === "hang") return new Promise(() => {});
    if (this.resumeMode === "run") this.state = "running";
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.closed = true;
    this.state = "closed";
    return Promise.resolve();
  }
  createBuffer(channels: number, length: number, rate: number): FakeBuffer {
    return new FakeBuffer(channels, length, rate);
  }
  createBufferSource(): FakePlayer {
    return new FakePlayer(this);
  }
  createGain(): FakeGain {
    return new FakeGain();
  }
}

// A decode whose samples are their own source time: left = t, right = −t.
const fileSeconds = 80;
interface DecodeCall {
  path: string;
  start: number;
  duration: number;
}

function rampBlock(start: number, duration: number, rate = 48000): ArrayBuffer {
  const frames = Math.max(0, Math.round((Math.min(start + duration, fileSeconds) - start) * rate));
  const f = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) {
    f[2 * i] = start + i / rate;
    f[2 * i + 1] = -(start + i / rate);
  }
  return f.buffer;
}

interface Rig {
  engine: AudioEngine;
  outputs: FakeOutput[];
  out: () => FakeOutput;
  decodes: DecodeCall[];
  /** Decodes of these chunk starts wait until release(start) is called. */
  hold: Set<number>;
  release: (start: number) => void;
  failing: Set<number>;
  /** The host's text for a failing decode. */
  failure: { text: string };
}

function rig(modes: ("run" | "hang" | "stuck")[] = ["run"]): Rig {
  const outputs: FakeOutput[] = [];
  const decodes: DecodeCall[] = [];
  const hold = new Set<number>();
  const failing = new Set<number>();
  const failure = { text: "解码失败: boom" };
  const waiting = new Map<number, (() => void)[]>();
  const engine = new AudioEngine(
    () => {
      const o = new FakeOutput(modes[Math.min(outputs.length, modes.length - 1)]);
      outputs.push(o);
      return o;
    },
    async (path, start, duration) => {
      decodes.push({ path, start, duration });
      if (hold.has(start)) await new Promise<void>((r) => waiting.set(start, [...(waiting.get(start) ?? []), r]));
      if (failing.has(start)) throw new Error(failure.text);
      return rampBlock(start, duration);
    },
  );
  return {
    engine,
    outputs,
    out: () => outputs[outputs.length - 1],
    decodes,
    hold,
    failing,
    failure,
    release(start) {
      hold.delete(start);
      for (const r of waiting.get(start) ?? []) r();
      waiting.delete(start);
    },
  };
}

/**
 * Moves the output clock and the page's timers together, in 250 ms steps. Settled decodes are
 * delivered before the clock moves: the fake decodes in no time.
 */
async function advance(r: Rig, seconds: number): Promise<void> {
  for (let left = seconds; left > 1e-9; left -= 0.25) {
    const step = Math.min(0.25, left);
    await vi.advanceTimersByTimeAsync(0);
    r.out().currentTime += step;
    await vi.advanceTimersByTimeAsync(step * 1000);
  }
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function src(over: Partial<AudioSource> = {}): AudioSource {
  return { clipId: "c1", path: "/m/a.wav", start: 0, in: 0, duration: 60, gain: 1, ...over };
}

/** Source time of the sample that a start plays first, read from the ramp. */
function rampAt(s: Start, channel = 0): number {
  return s.buf.getChannelData(channel)[Math.round(s.offset * 48000)];
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("segments across chunk joins", () => {
  // Plays starting anywhere, including a hair before a boundary; the clip has an in-point so
  // that source and timeline times differ.
  const clip = src({ start: 3, in: 4.25, duration: 41 });
  const cases = [0, 3, 8.7499, 8.75, 15.74999999, 15.75, 25.749, 29.99, 43.9];

  it.each(cases)("from %s s the starts tile the clip exactly and play the right samples", async (t) => {
    const r = rig();
    await r.engine.start(t, [clip]);
    await advance(r, clip.start + clip.duration - t + 1);
    const starts = [...r.out().starts].sort((a, b) => a.when - b.when);
    const base = r.engine.baseCtx;
    expect(starts.length).toBeGreaterThan(0);
    // First sound at the playback origin, or where the clip begins.
    expect(starts[0].when).toBeCloseTo(base + Math.max(0, clip.start - t), 9);
    for (let i = 0; i < starts.length; i++) {
      const s = starts[i];
      const expectSource = clip.in + (s.when - base + t - clip.start);
      expect(rampAt(s)).toBeCloseTo(expectSource, 4);
      expect(rampAt(s, 1)).toBeCloseTo(-expectSource, 4);
      // The segment never reads past its buffer.
      expect(s.offset + s.duration).toBeLessThanOrEqual(s.buf.duration + 1e-9);
      if (i > 0) {
        const prev = starts[i - 1];
        expect(Math.abs(prev.when + prev.duration - s.when)).toBeLessThan(1e-9);
      }
    }
    const last = starts[starts.length - 1];
    expect(last.when + last.duration).toBeCloseTo(base + clip.start + clip.duration - t, 9);
    expect(r.engine.lateStarts).toBe(0);
  });

  it("decodes chunk 0 from 0 for 10 s and chunk 3 from 29.5 s for 10.5 s", async () => {
    const r = rig();
    const c3 = await r.engine.load("/m/a.wav", 3);
    const c0 = await r.engine.load("/m/a.wav", 0);
    expect(r.decodes).toEqual([
      { path: "/m/a.wav", start: 29.5, duration: 10.5 },
      { path: "/m/a.wav", start: 0, duration: 10 },
    ]);
    expect(c3!.lead).toBe(0.5);
    expect(c0!.lead).toBe(0);
    expect(c3!.buf.getChannelData(0)[0]).toBe(29.5);
    expect(c3!.buf.duration).toBeCloseTo(10.5, 9);
    expect((c3!.buf as FakeBuffer).rate).toBe(48000);
  });

  it("a clip placed at 100 s with in 12 s played from 101 s starts with source second 13", async () => {
    const r = rig();
    await r.engine.start(101, [src({ start: 100, in: 12, duration: 5 })]);
    await flush();
    expect(r.decodes[0]).toEqual({ path: "/m/a.wav", start: 9.5, duration: 10.5 });
    const [s] = r.out().starts;
    expect(s.when).toBeCloseTo(r.engine.baseCtx, 9);
    expect(s.offset).toBeCloseTo(3.5, 9);
    expect(s.duration).toBeCloseTo(4, 9);
    expect(rampAt(s)).toBeCloseTo(13, 4);
  });
});

describe("start, stop and the clock", () => {
  it("holds the clock at the start time while starting, then follows the output", async () => {
    const r = rig();
    r.hold.add(19.5);
    const started = r.engine.start(20.125, [src()]);
    await flush();
    expect(r.engine.now()).toBe(20.125);
    r.out().currentTime += 1.5;
    expect(r.engine.now()).toBe(20.125);
    r.release(19.5);
    await started;
    expect(r.engine.started).toBe(true);
    expect(r.engine.baseCtx).toBeCloseTo(1.53, 9);
    r.out().currentTime = 3.03;
    expect(r.engine.now()).toBeCloseTo(21.625, 9);
  });

  it("starts anyway when the first chunk takes more than 2 s, and counts the late start", async () => {
    const r = rig();
    r.hold.add(0);
    const started = r.engine.start(0, [src()]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(r.engine.started).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await started;
    expect(r.engine.started).toBe(true);
    r.out().currentTime = r.engine.baseCtx + 0.7;
    r.release(0);
    await flush();
    const [s] = r.out().starts;
    expect(s.when).toBeCloseTo(r.engine.baseCtx + 0.7, 9);
    expect(rampAt(s)).toBeCloseTo(0.7, 4);
    expect(r.engine.lateStarts).toBe(1);
  });

  it("never plays chunks of a playback that was stopped, but keeps them for the next", async () => {
    const r = rig();
    r.hold.add(9.5); // chunk 1, prefetched at the start and scheduled once the window reaches it
    await r.engine.start(5, [src()]);
    await advance(r, 1.75);
    const before = r.out().starts.length;
    expect(r.decodes.filter((d) => d.start === 9.5)).toHaveLength(1);

    r.engine.stop();
    expect(r.out().starts.every((s) => s.player.stopped)).toBe(true);
    expect(r.engine.nodes.size).toBe(0);
    const restarted = r.engine.start(12, [src()]);
    r.release(9.5);
    await restarted;
    await flush();
    const after = r.out().starts.slice(before);
    // Only the new playback's segment of chunk 1, from source second 12 at its origin.
    expect(after).toHaveLength(1);
    expect(after[0].when).toBeCloseTo(r.engine.baseCtx, 9);
    expect(rampAt(after[0])).toBeCloseTo(12, 4);
    expect(r.decodes.filter((d) => d.start === 9.5)).toHaveLength(1);
  });

  it("waits only for the chunks of clips that sound within half a second, and prefetches the next", async () => {
    const r = rig();
    r.hold.add(0).add(29.5);
    const soon = src({ clipId: "soon", start: 10.4, in: 0 });
    const later = src({ clipId: "later", path: "/m/b.wav", start: 10.6, in: 30 });
    let done = false;
    const started = r.engine.start(10, [soon, later]).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toBe(false);
    expect(r.decodes.map((d) => [d.path, d.start])).toEqual([["/m/a.wav", 0]]);
    r.release(0);
    await started;
    // The first pass schedules both and prefetches the chunk after each window.
    expect(r.decodes.map((d) => [d.path, d.start])).toEqual([
      ["/m/a.wav", 0],
      ["/m/a.wav", 9.5],
      ["/m/b.wav", 29.5],
      ["/m/b.wav", 39.5],
    ]);
  });

  it("a stop while the output wakes ends that start before any decode", async () => {
    const r = rig(["hang"]);
    const started = r.engine.start(1, [src()]);
    await flush();
    r.engine.stop();
    await vi.advanceTimersByTimeAsync(1600);
    await started;
    expect(r.decodes).toHaveLength(0);
    expect(r.engine.started).toBe(false);
  });

  it("a stop while the first chunks load ends that start: nothing plays after it", async () => {
    const r = rig();
    r.hold.add(0);
    const started = r.engine.start(1, [src()]);
    await flush();
    expect(r.decodes.map((d) => d.start)).toEqual([0]);
    r.engine.stop();
    r.release(0);
    await started;
    await advance(r, 2);
    expect([r.engine.started, r.out().starts.length, vi.getTimerCount()]).toEqual([false, 0, 0]);
  });

  it("a start overtaken by another never schedules anything", async () => {
    const r = rig();
    r.hold.add(0);
    const first = r.engine.start(1, [src()]);
    await flush();
    const second = r.engine.start(30, [src()]);
    r.release(0);
    await Promise.all([first, second]);
    await flush();
    expect(r.out().starts.every((s) => rampAt(s) >= 30 - 1e-4)).toBe(true);
    expect(r.out().starts.length).toBeGreaterThan(0);
  });

  it("stop silences every player, tolerates ended ones, and leaves cache and gain stages", async () => {
    const r = rig();
    await r.engine.start(0, [src()]);
    await flush();
    const [s] = r.out().starts;
    s.player.stop(); // ended on its own
    r.engine.stop();
    expect(r.engine.started).toBe(false);
    expect(r.engine.scheduled.size).toBe(0);
    expect(r.engine.cache.size).toBeGreaterThan(0);
    expect(r.engine.gains.size).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("gains", () => {
  it("setGains changes a running playback without restarting it and picks up a clip that became audible", async () => {
    const r = rig();
    const loud = src({ clipId: "a" });
    const quiet = src({ clipId: "b", path: "/m/b.wav", gain: 0 });
    await r.engine.start(0, [loud, quiet]);
    await flush();
    expect(r.decodes.every((d) => d.path === "/m/a.wav")).toBe(true);
    const playback = r.engine.playback;
    const stageA = r.engine.gains.get("a")!;
    await advance(r, 1);

    r.engine.setGains([
      { clipId: "a", gain: 0.5 },
      { clipId: "b", gain: 0.8 },
    ]);
    expect(stageA.gain.value).toBe(0.5);
    expect([r.engine.playback, playback.current()]).toEqual([playback, true]);
    expect(r.out().starts.filter((s) => s.stage === stageA).every((s) => !s.player.stopped)).toBe(true);

    await advance(r, 0.25);
    const b = r.out().starts.filter((s) => s.stage === r.engine.gains.get("b"));
    expect(b).toHaveLength(1);
    expect(r.engine.gains.get("b")!.gain.value).toBe(0.8);
    // Picked up late: its head up to the moment of the pass is skipped.
    expect(rampAt(b[0])).toBeCloseTo(b[0].when - r.engine.baseCtx, 4);
  });

  it("a gain changed while paused is heard at the next start", async () => {
    const r = rig();
    await r.engine.start(0, [src({ gain: 1 })]);
    await flush();
    r.engine.stop();
    const stage = r.engine.gains.get("c1")!;
    await r.engine.start(2, [src({ gain: 0.25 })]);
    expect(stage.gain.value).toBe(0.25);
    await r.engine.start(2, [src({ gain: 0 })]);
    expect(stage.gain.value).toBe(0);
  });

  it("a gain set while the first chunk decodes is the stage's gain", async () => {
    const r = rig();
    r.hold.add(0);
    const started = r.engine.start(0, [src({ gain: 1 })]);
    await vi.advanceTimersByTimeAsync(2000);
    await started;
    r.engine.setGains([{ clipId: "c1", gain: 0.3 }]);
    r.release(0);
    await flush();
    expect(r.engine.gains.get("c1")!.gain.value).toBe(0.3);
  });
});

describe("chunk cache", () => {
  it("keeps 30 chunks, least recently used out first", async () => {
    const r = rig();
    const decodesOf = (k: number) => r.decodes.filter((d) => d.start === Math.max(0, 10 * k - 0.5)).length;
    for (let k = 0; k < 30; k++) await r.engine.load("/m/long.wav", k);
    await r.engine.load("/m/long.wav", 0); // now the most recent
    await r.engine.load("/m/long.wav", 30); // the 31st: chunk 1 goes
    expect(r.engine.cache.size).toBe(30);
    await r.engine.load("/m/long.wav", 0);
    expect(decodesOf(0)).toBe(1);
    await r.engine.load("/m/long.wav", 1);
    expect(decodesOf(1)).toBe(2);
  });

  it("two clips of one file share a decode; another file decodes on its own", async () => {
    const r = rig();
    await r.engine.start(0, [src({ clipId: "x" }), src({ clipId: "y", start: 0, in: 0 }), src({ clipId: "z", path: "/m/z.wav" })]);
    await flush();
    expect(r.decodes.filter((d) => d.start === 0).map((d) => d.path)).toEqual(["/m/a.wav", "/m/z.wav"]);
    expect(r.out().starts).toHaveLength(3);
  });

  it("a failed decode is silent, forgotten by the cache, and not retried in the same playback", async () => {
    const r = rig();
    r.failing.add(0);
    await r.engine.start(0, [src()]);
    await advance(r, 3);
    expect(r.out().starts).toHaveLength(0);
    expect(r.engine.cache.has("/m/a.wav|0")).toBe(false);
    // The preload and the one scheduled segment; later passes leave it alone.
    expect(r.decodes.filter((d) => d.start === 0)).toHaveLength(2);
    r.failing.clear();
    expect(await r.engine.load("/m/a.wav", 0)).not.toBeNull();
  });

  it("ffmpeg missing is said once for all the chunks it silences, in the import's words; a file that will not decode is not", async () => {
    const r = rig();
    const told: string[] = [];
    r.engine.onToolMissing = (t) => told.push(t);
    // Every chunk of the minute.
    for (let k = 0; k < 7; k++) r.failing.add(Math.max(0, 10 * k - 0.5));
    await r.engine.start(0, [src(), src({ clipId: "b", path: "/m/b.wav" })]);
    await advance(r, 3);
    expect(told).toEqual([]);
    r.failure.text = "启动 ffmpeg 失败: No such file or directory (os error 2)";
    await r.engine.start(0, [src(), src({ clipId: "b", path: "/m/b.wav" }), src({ clipId: "c", path: "/m/c.wav", start: 5 })]);
    await advance(r, 25);
    expect(r.decodes.length).toBeGreaterThan(6);
    expect(told).toEqual(["预览放不出声音：找不到能用的 ffmpeg（读写视频和声音都要用它）。请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg"]);
    // Said again only once a decode has worked since (ffmpeg installed meanwhile, then gone).
    r.failing.clear();
    expect(await r.engine.load("/m/a.wav", 0)).not.toBeNull();
    r.failing.add(10 * 7 - 0.5);
    expect(told).toHaveLength(1);
    await r.engine.load("/m/a.wav", 7);
    await r.engine.load("/m/b.wav", 7);
    expect(told).toHaveLength(2);
  });

  it("an empty block is a null chunk", async () => {
    const r = rig();
    expect(await r.engine.load("/m/a.wav", 9)).toBeNull(); // starts past the 80-s file
  });
});

describe("waking the output", () => {
  it("uses a running output as it is", async () => {
    const r = rig();
    await r.engine.start(0, []);
    await r.engine.start(0, []);
    expect(r.outputs).toHaveLength(1);
  });

  it.each([["hang" as const], ["stuck" as const]])(
    "replaces an output whose resume %s once, dropping its gains and cache",
    async (mode) => {
      const r = rig([mode, "hang"]);
      await r.engine.load("/m/a.wav", 0);
      r.engine.gains.set("old", new FakeGain());
      const woke = r.engine.wake();
      await vi.advanceTimersByTimeAsync(800);
      await vi.advanceTimersByTimeAsync(800);
      const out = await woke;
      expect(r.outputs).toHaveLength(2);
      expect(r.outputs[0].closed).toBe(true);
      expect(out).toBe(r.outputs[1]);
      expect(r.engine.gains.size).toBe(0);
      expect(r.engine.cache.size).toBe(0);
    },
  );

  it("a start on an output that never runs keeps the clock still", async () => {
    const r = rig(["stuck"]);
    const started = r.engine.start(7, [src()]);
    await vi.advanceTimersByTimeAsync(1600);
    await started;
    r.out().currentTime = 0; // a suspended output's clock does not move
    expect(r.engine.now()).toBe(7);
  });
});
