// The draft's sound and the master clock of playback. The host decodes 10-s chunks of PCM on
// request; each clip's segments are started at planned times of the output clock, so the chunks
// of a clip meet sample-exactly without any timer being on time.
import { invokeBytes } from "../shell/bridge";
import { Latest, type Ticket } from "../shell/current";
import { messageOf, missingTool, toolMissingText } from "../shell/reason";

export const sampleRate = 48000;
const chunkSec = 10;
const leadSec = 0.5;
const lookAhead = 4;
const periodMs = 250;
const cacheSize = 30;
const resumeLimitMs = 800;
const preloadLimitMs = 2000;
const startDelay = 0.03;
const lateLimit = 0.02;

/** One clip as the engine plays it; gain 0 means silent. */
export interface AudioSource {
  clipId: string;
  path: string;
  start: number;
  in: number;
  duration: number;
  gain: number;
}

// The slice of the platform's audio context that the engine uses; tests put a fake behind it.
export interface OutNode {
  connect(dest: OutNode): unknown;
  disconnect(): void;
}
export interface OutBuffer {
  readonly duration: number;
  getChannelData(channel: number): Float32Array;
}
export interface OutGain extends OutNode {
  readonly gain: { value: number };
}
export interface OutPlayer extends OutNode {
  buffer: OutBuffer | null;
  onended: ((ev: Event) => unknown) | null;
  start(when?: number, offset?: number, duration?: number): void;
  stop(when?: number): void;
}
export interface AudioOut {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: OutNode;
  resume(): Promise<void>;
  close(): Promise<void>;
  createBuffer(channels: number, length: number, rate: number): OutBuffer;
  createBufferSource(): OutPlayer;
  createGain(): OutGain;
}

/** A decoded chunk: sample 0 of `buf` is source time 10k − `lead`. */
export interface Chunk {
  buf: OutBuffer;
  lead: number;
}

export type Decode = (path: string, start: number, duration: number) => Promise<ArrayBuffer>;

function platformOutput(): AudioOut {
  const session = (navigator as { audioSession?: { type: string } }).audioSession;
  if (session) session.type = "playback";
  return new AudioContext({ latencyHint: "interactive", sampleRate }) as unknown as AudioOut;
}

const hostDecode: Decode = (path, start, duration) => invokeBytes("decode_pcm", { path, start, duration });

/** Resolves with the promise's outcome, or with `fallback` once `ms` have passed. */
function within<T>(p: Promise<T>, ms: number, fallback: T): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<T>((resolve) => (timer = setTimeout(() => resolve(fallback), ms)));
  return Promise.race([p, limit]).finally(() => clearTimeout(timer));
}

export class AudioEngine {
  ctx: AudioOut | null = null;
  cache = new Map<string, Promise<Chunk | null>>();
  nodes = new Set<OutPlayer>();
  gains = new Map<string, OutGain>();
  scheduled = new Set<string>();
  sources: AudioSource[] = [];
  baseT = 0;
  baseCtx = 0;
  started = false;
  /** Each start and stop makes the playback before it stale: its chunks, decoded late, play nowhere. */
  private readonly playbacks = new Latest();
  /** The playback started last. */
  playback: Ticket = this.playbacks.start();
  timer: ReturnType<typeof setInterval> | undefined;
  lateStarts = 0;
  /**
   * Hears that the sound cannot be decoded because ffmpeg cannot be started, so the preview plays
   * silent: once, not for every chunk asked, and again only after a decode has worked since.
   */
  onToolMissing: ((text: string) => void) | null = null;
  private toolMissingTold = false;

  constructor(
    private readonly createOutput: () => AudioOut = platformOutput,
    private readonly decode: Decode = hostDecode,
  ) {}

  ensure(): AudioOut {
    if (!this.ctx) this.ctx = this.createOutput();
    return this.ctx;
  }

  private tryResume(ctx: AudioOut): Promise<boolean> {
    let resumed: Promise<boolean>;
    try {
      resumed = ctx.resume().then(
        () => ctx.state === "running",
        () => false,
      );
    } catch {
      resumed = Promise.resolve(false);
    }
    return within(resumed, resumeLimitMs, false);
  }

  /**
   * An output that will not resume (a stuck device, a lost sound server) is replaced once; the
   * new one is used whatever its own try answers, so a start never waits more than twice 800 ms.
   */
  async wake(): Promise<AudioOut> {
    const ctx = this.ensure();
    if (ctx.state === "running" || (await this.tryResume(ctx))) return ctx;
    // Another wake may have replaced it while this one waited; one replacement is enough.
    if (this.ctx !== ctx) return this.ensure();
    try {
      ctx.close().catch(() => {});
    } catch {
      // Closing a broken output may throw at once; it is dropped either way.
    }
    this.ctx = null;
    this.gains.clear();
    this.cache.clear();
    const fresh = this.ensure();
    await this.tryResume(fresh);
    return fresh;
  }

  /** Plays `sources` from timeline time t; resolves when the sound runs or the start was overtaken. */
  async start(t: number, sources: readonly AudioSource[]): Promise<void> {
    this.stop();
    const playback = (this.playback = this.playbacks.start());
    this.sources = sources.map((s) => ({ ...s }));
    this.baseT = t;
    // Gain stages outlive a playback: a volume change made while paused must be heard now.
    for (const s of this.sources) {
      const stage = this.gains.get(s.clipId);
      if (stage) stage.gain.value = s.gain;
    }
    const ctx = await this.wake();
    if (!playback.current()) return;
    const loads: Promise<Chunk | null>[] = [];
    for (const s of this.sources) {
      if (s.start <= t + leadSec && t < s.start + s.duration && s.gain > 0) {
        loads.push(this.load(s.path, Math.floor((s.in + Math.max(0, t - s.start)) / chunkSec)));
      }
    }
    // Chunks that come later start late, their missed heads skipped.
    if (loads.length) await within(Promise.allSettled(loads), preloadLimitMs, []);
    if (!playback.current()) return;
    this.baseCtx = ctx.currentTime + startDelay;
    this.started = true;
    this.schedule();
    this.timer = setInterval(() => this.schedule(), periodMs);
  }

  stop(): void {
    this.playbacks.drop();
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    for (const node of this.nodes) {
      try {
        node.stop();
      } catch {
        // A player that already ended refuses to stop; it is silent anyway.
      }
      node.disconnect();
    }
    this.nodes.clear();
    this.scheduled.clear();
    this.started = false;
  }

  now(): number {
    if (!this.started || !this.ctx) return this.baseT;
    return this.baseT + Math.max(0, this.ctx.currentTime - this.baseCtx);
  }

  setGains(list: readonly { clipId: string; gain: number }[]): void {
    const byClip = new Map(list.map((e) => [e.clipId, e.gain]));
    for (const [clipId, gain] of byClip) {
      const stage = this.gains.get(clipId);
      if (stage) stage.gain.value = gain;
    }
    this.sources = this.sources.map((s) => (byClip.has(s.clipId) ? { ...s, gain: byClip.get(s.clipId)! } : s));
  }

  /** One pass of the scheduler: every chunk segment of the next 4 s that is not yet scheduled. */
  schedule(): void {
    const playback = this.playback;
    const n = this.now();
    for (const s of this.sources) {
      if (!(s.gain > 0)) continue;
      const from = Math.max(n, s.start);
      const to = Math.min(n + lookAhead, s.start + s.duration);
      if (from >= to) continue;
      const a = s.in + (from - s.start);
      const b = s.in + (to - s.start);
      const sourceEnd = s.in + s.duration;
      for (let k = Math.floor(a / chunkSec); chunkSec * k < b; k++) {
        const key = s.clipId + "|" + k;
        if (this.scheduled.has(key)) continue;
        this.scheduled.add(key);
        const s0 = Math.max(chunkSec * k, s.in);
        const s1 = Math.min(chunkSec * k + chunkSec, sourceEnd);
        if (s1 <= s0) continue;
        void this.load(s.path, k).then((chunk) => {
          if (chunk && playback.current()) this.playSegment(s, chunk, k, s0, s1);
        });
      }
      const next = Math.floor(b / chunkSec) + 1;
      if (chunkSec * next < sourceEnd) void this.load(s.path, next);
    }
  }

  private playSegment(s: AudioSource, chunk: Chunk, k: number, s0: number, s1: number): void {
    const ctx = this.ctx;
    if (!ctx) return;
    let w = this.baseCtx + (s.start + (s0 - s.in) - this.baseT);
    let o = chunk.lead + (s0 - chunkSec * k);
    let l = s1 - s0;
    if (w < this.baseCtx) {
      const cut = this.baseCtx - w;
      w += cut;
      o += cut;
      l -= cut;
    }
    if (l <= 0) return;
    const late = ctx.currentTime - w;
    if (late > 0) {
      if (late >= l) return;
      if (late > lateLimit) this.lateStarts++;
      w += late;
      o += late;
      l -= late;
    }
    const node = ctx.createBufferSource();
    node.buffer = chunk.buf;
    node.connect(this.gainStage(ctx, s));
    node.start(w, o, l);
    this.nodes.add(node);
    node.onended = () => {
      this.nodes.delete(node);
      node.disconnect();
    };
  }

  private gainStage(ctx: AudioOut, s: AudioSource): OutGain {
    let stage = this.gains.get(s.clipId);
    if (!stage) {
      stage = ctx.createGain();
      // The source captured by a pending chunk may be older than a setGains made meanwhile.
      stage.gain.value = this.sources.find((x) => x.clipId === s.clipId)?.gain ?? s.gain;
      stage.connect(ctx.destination);
      this.gains.set(s.clipId, stage);
    }
    return stage;
  }

  /** Chunk k of a file, decoded once and shared by every clip and caller while it is cached. */
  load(path: string, k: number): Promise<Chunk | null> {
    const key = path + "|" + k;
    const hit = this.cache.get(key);
    if (hit) {
      this.cache.delete(key);
      this.cache.set(key, hit);
      return hit;
    }
    this.ensure();
    const from = Math.max(0, chunkSec * k - leadSec);
    const lead = chunkSec * k - from;
    const pending: Promise<Chunk | null> = this.decode(path, from, chunkSec + lead)
      .then((bytes) => {
        this.toolMissingTold = false;
        return this.toChunk(bytes, lead);
      })
      .catch((e: unknown) => {
        // Forget the failure so that a later load tries again; the segment stays silent. A file
        // that will not decode is the file's own matter; a missing program silences them all.
        if (this.cache.get(key) === pending) this.cache.delete(key);
        const tool = missingTool(messageOf(e));
        if (tool && !this.toolMissingTold) {
          this.toolMissingTold = true;
          this.onToolMissing?.(`预览放不出声音：${toolMissingText(tool)}`);
        }
        return null;
      });
    this.cache.set(key, pending);
    while (this.cache.size > cacheSize) this.cache.delete(this.cache.keys().next().value!);
    return pending;
  }

  private toChunk(bytes: ArrayBuffer, lead: number): Chunk | null {
    const floats = new Float32Array(bytes, 0, Math.floor(bytes.byteLength / 4));
    const frames = Math.floor(floats.length / 2);
    if (frames === 0) return null;
    const buf = this.ensure().createBuffer(2, frames, sampleRate);
    const left = buf.getChannelData(0);
    const right = buf.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      left[i] = floats[2 * i];
      right[i] = floats[2 * i + 1];
    }
    return { buf, lead };
  }
}

/** The draft's one audio player. */
export const audioEngine = new AudioEngine();
