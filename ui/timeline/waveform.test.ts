import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import { maxPyramid, rangeMax, Waveforms, type Rect, type WaveHost } from "./waveform";

// Records the outline of a filled shape as points.
class FakePath {
  points: [number, number][] = [];
  closed = false;
  moveTo(x: number, y: number) {
    this.points.push([x, y]);
  }
  lineTo(x: number, y: number) {
    this.points.push([x, y]);
  }
  closePath() {
    this.closed = true;
  }
}

interface Fill {
  style: string;
  path: FakePath;
  clip: number[] | null;
}

function fakeCtx() {
  const fills: Fill[] = [];
  const images: { img: unknown; x: number; y: number; w: number; h: number }[] = [];
  let clip: number[] | null = null;
  let pendingRect: number[] | null = null;
  const stack: (number[] | null)[] = [];
  const ctx = {
    fillStyle: "",
    fills,
    images,
    fill(path: FakePath) {
      fills.push({ style: ctx.fillStyle, path, clip });
    },
    save: () => stack.push(clip),
    restore: () => void (clip = stack.pop() ?? null),
    beginPath: () => void (pendingRect = null),
    rect: (x: number, y: number, w: number, h: number) => void (pendingRect = [x, y, w, h]),
    clip: () => void (clip = pendingRect),
    drawImage: (img: unknown, x: number, y: number, w: number, h: number) => void images.push({ img, x, y, w, h }),
  };
  return ctx;
}
type Ctx = ReturnType<typeof fakeCtx>;

/** Heights of the columns of a waveform outline, left to right. */
function columnHeights(path: FakePath, bottom: number): number[] {
  const out: number[] = [];
  for (let i = 1; i + 1 < path.points.length - 1; i += 2) out.push(bottom - path.points[i][1]);
  return out;
}

const header = 174;

interface TestHost extends WaveHost {
  scroll: number;
  requests: number;
}

function timelineHost(pxPerSec: number, over: Partial<WaveHost> = {}): TestHost {
  const host: TestHost = {
    scroll: 0,
    requests: 0,
    xToT: (x: number) => host.scroll + (x - header) / pxPerSec,
    tToX: (t: number) => header + (t - host.scroll) * pxPerSec,
    cssWidth: () => 1600,
    pixelRatio: () => 1,
    request: () => void host.requests++,
    ...over,
  };
  return host;
}

/** A Waveforms whose reads answer from a table of files, each held until released. */
function withFiles(host: WaveHost, files: Record<string, Uint8Array | Error>) {
  const reads: string[] = [];
  const gates: (() => void)[] = [];
  const waves = new Waveforms(host, (path) => {
    reads.push(path);
    return new Promise<ArrayBuffer>((resolve, reject) =>
      gates.push(() => {
        const f = files[path];
        if (!f || f instanceof Error) reject(f ?? new Error("missing"));
        else resolve(f.slice().buffer);
      }),
    );
  });
  const settle = async () => {
    for (const g of gates.splice(0)) g();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { waves, reads, settle };
}

function openDraft(dir: string) {
  store.load({ dir, draft: newDraft("d") });
}

const audioRow: Rect = { x: header, y: 100, w: 0, h: 51 };
const areaH = 33;
const bottom = audioRow.y + audioRow.h;

async function loaded(pxPerSec: number, bytes: Uint8Array, over: Partial<WaveHost> = {}) {
  openDraft("/drafts/a");
  const host = timelineHost(pxPerSec, over);
  const rig = withFiles(host, { [store.waveformPath("m1")]: bytes });
  rig.waves.wave("m1");
  await rig.settle();
  return { host, ...rig };
}

function draw(waves: Waveforms, rect: Partial<Rect>, clipStart = 0, clipIn = 0, muted = false): Ctx {
  const ctx = fakeCtx();
  waves.drawWave(ctx as unknown as CanvasRenderingContext2D, "m1", clipStart, clipIn, { ...audioRow, ...rect }, muted);
  return ctx;
}

function seeded(n: number, seed = 7): Uint8Array {
  const out = new Uint8Array(n);
  let s = seed;
  for (let i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    out[i] = s >> 23;
  }
  return out;
}

beforeEach(() => {
  vi.stubGlobal("Path2D", FakePath);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("maximum pyramid", () => {
  it("halves each level, a missing partner counting 0, down to one value", () => {
    const levels = maxPyramid(Uint8Array.from([3, 9, 4, 1, 7]));
    expect(levels.map((l) => Array.from(l))).toEqual([[3, 9, 4, 1, 7], [9, 4, 7], [9, 7], [9]]);
    expect(maxPyramid(Uint8Array.from([5])).map((l) => Array.from(l))).toEqual([[5]]);
  });

  it("rangeMax equals a brute-force maximum over random ranges", () => {
    let s = 1;
    const rand = (n: number) => ((s = (s * 48271) % 2147483647), s % n);
    for (const n of [1, 2, 3, 7, 64, 1000, 1023, 1025, 4099]) {
      const bytes = seeded(n, n);
      const levels = maxPyramid(bytes);
      for (let trial = 0; trial < 300; trial++) {
        const a = rand(n);
        const b = a + 1 + rand(n - a);
        let brute = 0;
        for (let i = a; i < b; i++) brute = Math.max(brute, bytes[i]);
        expect(rangeMax(levels, a, b), `n=${n} [${a}, ${b})`).toBe(brute);
      }
    }
  });
});

describe("drawWave", () => {
  const height = (v: number) => Math.sqrt(v / 255) * areaH;

  it.each([
    [1, 200],
    [2, 100],
  ])("at 0.5 px/s and pixel ratio %s each column shows the maximum of %s bytes", async (ratio, per) => {
    const bytes = seeded(1000);
    const { waves } = await loaded(0.5, bytes, { pixelRatio: () => ratio });
    const ctx = draw(waves, { w: 5 });
    const cols = columnHeights(ctx.fills[0].path, bottom);
    const full = 1000 / per;
    expect(cols).toHaveLength(full + 1); // one more than fit; the block clips it
    for (let i = 0; i < full; i++) {
      const want = Math.max(...bytes.subarray(i * per, (i + 1) * per));
      expect(cols[i]).toBeCloseTo(height(want), 9);
    }
    expect(cols[full]).toBe(0); // past the end of the file
    const xs = ctx.fills[0].path.points.map((p) => p[0]);
    expect(xs[2] - xs[1]).toBeCloseTo(1 / ratio, 12);
  });

  it("at 0.02 px/s a column of 5,000 bytes shows their maximum, taking in at most an eighth of a column either side", async () => {
    const per = 5000;
    const bytes = seeded(per * 12).map((b) => b & 127);
    // A loud byte just outside the sixth column's eighth: only the seventh column may show it.
    bytes[6 * per + per / 8 + 1] = 255;
    const { waves } = await loaded(0.02, bytes, { pixelRatio: () => 1 });
    const ctx = draw(waves, { w: 12 });
    const cols = columnHeights(ctx.fills[0].path, bottom);
    for (let i = 0; i < 12; i++) {
      const own = Math.max(...bytes.subarray(i * per, (i + 1) * per));
      const wide = Math.max(...bytes.subarray(Math.max(0, i * per - per / 8), (i + 1) * per + per / 8));
      expect(cols[i]).toBeGreaterThanOrEqual(height(own) - 1e-9);
      expect(cols[i]).toBeLessThanOrEqual(height(wide) + 1e-9);
    }
    expect(cols[5]).toBeLessThan(height(255));
    expect(cols[6]).toBeCloseTo(height(255), 9);
  });

  it("interpolates between two bytes when zoomed in to 400 px/s", async () => {
    const bytes = new Uint8Array(1000);
    bytes[1] = 255;
    const { waves } = await loaded(400, bytes);
    const cols = columnHeights(draw(waves, { w: 20 }).fills[0].path, bottom);
    // Column i covers byte positions [i/4, (i+1)/4); its middle minus half a byte is i/4 − 0.375.
    expect(cols[5]).toBeCloseTo(height(255 * 0.875), 9); // m = 0.875: mostly byte 1
    expect(cols[7]).toBeCloseTo(height(255 * 0.625), 9); // m = 1.375: between 1 and 2
    expect(cols[1]).toBeCloseTo(0, 9); // m = −0.125: before the file counts 0
  });

  it("a clip with an in-point starts drawing at its byte", async () => {
    const bytes = new Uint8Array(1000);
    bytes[300] = 255;
    const { waves } = await loaded(50, bytes);
    const at3 = columnHeights(draw(waves, { w: 4 }, 0, 3).fills[0].path, bottom);
    expect(at3[0]).toBeCloseTo(areaH, 9);
    expect(at3[1]).toBe(0);
    const before = columnHeights(draw(waves, { w: 4 }, 0, 2.98).fills[0].path, bottom);
    expect(before[0]).toBe(0);
    expect(before[1]).toBeCloseTo(areaH, 9);
  });

  it("fills the waveform and its peak tops, or only the muted colour", async () => {
    // Loud and quiet stretches: every third column of 10 bytes is loud.
    const { waves } = await loaded(10, Uint8Array.from({ length: 1000 }, (_, i) => (Math.floor(i / 10) % 3 === 0 ? 250 : 40)));
    const live = draw(waves, { w: 50 });
    expect(live.fills.map((f) => f.style)).toEqual(["#0d81b3", "#fe7f28"]);
    // The peak fill is the outline's columns that reach above 13 % of the area, cut there.
    const bandEnd = audioRow.y + 18 + areaH * 0.13;
    const steps = (path: FakePath) => path.points.filter(([, y]) => y < bandEnd - 1e-9).map(([x, y]) => `${x},${y}`);
    const wanted = steps(live.fills[0].path);
    expect(wanted.length).toBeGreaterThan(0);
    expect(wanted.length).toBeLessThan(live.fills[0].path.points.length / 2);
    expect(steps(live.fills[1].path)).toEqual(wanted);
    const edges = live.fills[1].path.points.filter(([, y]) => y >= bandEnd - 1e-9);
    expect(edges.every(([, y]) => Math.abs(y - bandEnd) < 1e-9)).toBe(true);
    // Each run of peak columns opens and closes on the band's edge, at the run's outer sides.
    const xs = live.fills[0].path.points.map(([x]) => x);
    for (const [x] of edges) expect(xs).toContain(x);
    // Every run is opened and closed: two edge points per run, runs apart from each other.
    expect(edges.length % 2).toBe(0);
    expect(edges.length).toBeGreaterThanOrEqual(wanted.length / 2);
    const muted = draw(waves, { w: 50 }, 0, 0, true);
    expect(muted.fills.map((f) => f.style)).toEqual(["#666"]);
  });

  it("keeps its columns on device pixels inside the canvas", async () => {
    const { waves } = await loaded(10, seeded(1000), { pixelRatio: () => 2 });
    const pts = draw(waves, { x: 300.3, w: 10 }).fills[0].path.points;
    expect(pts[0]).toEqual([300, bottom]);
    const clipped = draw(waves, { x: 1590, w: 40 }).fills[0].path.points;
    expect(clipped.at(-1)![0]).toBeCloseTo(1600.5, 9); // 20 columns and the one extra
    expect(draw(waves, { x: 1600, w: 40 }).fills).toHaveLength(0);
  });
});

describe("loading", () => {
  it("reads the draft's waveform file once and redraws when it arrives", async () => {
    openDraft("/drafts/a");
    const host = timelineHost(10);
    const { waves, reads, settle } = withFiles(host, { "/drafts/a/waveform/m1.bin": Uint8Array.from([1, 2]) });
    expect(draw(waves, { w: 50 }).fills).toHaveLength(0);
    expect(waves.wave("m1")).toBeNull();
    await settle();
    expect(reads).toEqual(["/drafts/a/waveform/m1.bin"]);
    expect(host.requests).toBe(1);
    expect(waves.hasWave("m1")).toBe(true);
    expect(Array.from(waves.wave("m1")!)).toEqual([1, 2]);
  });

  it("a failed read stays empty until reloadWaves lets the next draw try again", async () => {
    openDraft("/drafts/a");
    const files: Record<string, Uint8Array | Error> = {};
    const host = timelineHost(10);
    const { waves, reads, settle } = withFiles(host, files);
    waves.wave("m1");
    await settle();
    expect(waves.hasWave("m1")).toBe(false);
    waves.wave("m1");
    expect(reads).toHaveLength(1);
    files["/drafts/a/waveform/m1.bin"] = Uint8Array.from([9]);
    waves.reloadWaves();
    expect(host.requests).toBe(1);
    waves.wave("m1");
    await settle();
    expect(reads).toHaveLength(2);
    expect(waves.hasWave("m1")).toBe(true);
  });

  it("drops a read that answers after another draft was opened", async () => {
    openDraft("/drafts/a");
    const host = timelineHost(10);
    const { waves, settle } = withFiles(host, { "/drafts/a/waveform/m1.bin": Uint8Array.from([5]) });
    waves.wave("m1");
    openDraft("/drafts/b");
    waves.reset();
    await settle();
    expect(waves.waves.has("m1")).toBe(false);
    expect(host.requests).toBe(0);
  });
});

describe("a material whose file was relinked", () => {
  it.each([
    ["after the new file's read", [1, 0]],
    ["before the new file's read", [0, 1]],
  ])("a read of the old file that answers %s never shows the old waveform", async (_, order) => {
    openDraft("/drafts/a");
    const answers: ((bytes: number[]) => void)[] = [];
    const waves = new Waveforms(timelineHost(10), () => new Promise<ArrayBuffer>((r) => answers.push((b) => r(Uint8Array.from(b).buffer))));
    const tick = () => new Promise((r) => setTimeout(r, 0));
    // The old file's read is on its way when the waveform file is written anew.
    waves.wave("m1");
    waves.rewritten("m1", waves.rewrite("m1"));
    waves.wave("m1");
    expect(answers).toHaveLength(2);
    const seen: (number[] | null)[] = [];
    for (const i of order) {
      answers[i]!(i === 0 ? [1] : [2]);
      await tick();
      const now = waves.wave("m1");
      seen.push(now && Array.from(now));
    }
    expect(seen).toEqual(order[0] === 1 ? [[2], [2]] : [null, [2]]);
  });
});

describe("drawFilmstrip", () => {
  class FakeImage {
    static made: FakeImage[] = [];
    crossOrigin: string | null = null;
    src = "";
    complete = false;
    naturalWidth = 0;
    naturalHeight = 0;
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    /** Held until the test decodes the picture. */
    decoded: () => void = () => {};
    constructor() {
      FakeImage.made.push(this);
    }
    decode(): Promise<void> {
      return new Promise((r) => (this.decoded = r));
    }
    async load(w: number, h: number) {
      Object.assign(this, { complete: true, naturalWidth: w, naturalHeight: h });
      this.onload?.();
      this.decoded();
      await settleLoads();
    }
  }
  const visualRow: Rect = { x: header, y: 60, w: 400, h: 74 };
  let frames: FrameRequestCallback[] = [];
  /** The frames asked for so far, and the turns of work they leave just after them. */
  const runFrame = async () => {
    const due = frames;
    frames = [];
    for (const f of due) f(performance.now());
    await settleLoads();
  };
  /** Lets timers of no delay and promises run. */
  const settleLoads = () => vi.advanceTimersByTimeAsync(0);

  beforeEach(() => {
    FakeImage.made = [];
    frames = [];
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("Image", FakeImage);
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  function strip(waves: Waveforms, path: string, clipStart: number, rect: Rect = visualRow) {
    const ctx = fakeCtx();
    waves.drawFilmstrip(ctx as unknown as CanvasRenderingContext2D, "img1", path, clipStart, rect);
    return ctx.images;
  }

  it("tiles a 16:9 picture 71.1 px apart from the clip's start, even off-screen, once it is loaded and decoded", async () => {
    const host = timelineHost(10);
    host.scroll = 30; // the clip starts at 0, 300 px left of the lane area
    const waves = new Waveforms(host);
    expect(strip(waves, "/p/a.png", 0)).toHaveLength(0);
    // Its load starts just after the draw, not inside it.
    expect(FakeImage.made).toHaveLength(0);
    await settleLoads();
    const img = FakeImage.made[0];
    expect(img.crossOrigin).toBe("anonymous");
    Object.assign(img, { complete: true, naturalWidth: 1600, naturalHeight: 900 });
    img.onload?.();
    await settleLoads();
    // Loaded, not yet decoded: a draw would decode it on the spot.
    expect(host.requests).toBe(0);
    expect(strip(waves, "/p/a.png", 0)).toHaveLength(0);
    img.decoded();
    await settleLoads();
    expect(host.requests).toBe(1);
    const tiles = strip(waves, "/p/a.png", 0);
    const step = (40 * 16) / 9;
    // The first tile drawn is the one that reaches into the block, on the clip's grid.
    expect(tiles[0].x).toBeCloseTo(header - 300 + 4 * step, 9);
    expect(tiles[1].x - tiles[0].x).toBeCloseTo(step, 9);
    expect(tiles[0]).toMatchObject({ y: 78, h: 40 });
    expect(tiles[0].w).toBeCloseTo(step - 1, 9);
    expect(tiles.at(-1)!.x).toBeLessThan(header + 400);
    expect(tiles.at(-1)!.x + step).toBeGreaterThanOrEqual(header + 400);
    expect(tiles).toHaveLength(Math.ceil((400 + 300) / step) - 4);
  });

  it("draws nothing in a strip under 8 px or before a picture has a width", async () => {
    const waves = new Waveforms(timelineHost(10));
    strip(waves, "/p/a.png", 0);
    await settleLoads();
    await FakeImage.made[0].load(0, 0);
    expect(strip(waves, "/p/a.png", 0)).toHaveLength(0);
    await FakeImage.made[0].load(100, 100);
    expect(strip(waves, "/p/a.png", 0, { ...visualRow, h: 41 })).toHaveLength(0);
    expect(strip(waves, "/p/a.png", 0, { ...visualRow, h: 42 }).length).toBeGreaterThan(0);
  });

  it("keeps one picture per material and path, so a relinked material shows its new picture", async () => {
    const waves = new Waveforms(timelineHost(10));
    strip(waves, "/p/a.png", 0);
    strip(waves, "/p/a.png", 0);
    await settleLoads();
    strip(waves, "/p/a.png", 0);
    await settleLoads();
    expect(FakeImage.made).toHaveLength(1);
    strip(waves, "/p/relinked.png", 0);
    await settleLoads();
    expect(FakeImage.made).toHaveLength(2);
    expect(FakeImage.made[1].src).toContain("relinked.png");
  });

  it("many pictures: a few loads start after the draw, the rest a few a frame; those that arrive together are drawn together", async () => {
    const host = timelineHost(10);
    const waves = new Waveforms(host);
    const draw = () => {
      for (let i = 0; i < 20; i++) waves.drawFilmstrip(fakeCtx() as unknown as CanvasRenderingContext2D, `m${i}`, `/p/${i}.png`, i * 5, visualRow);
    };
    draw();
    draw();
    expect(FakeImage.made).toHaveLength(0);
    await settleLoads();
    expect(FakeImage.made).toHaveLength(4);
    // No draw is asked for merely to start more loads.
    expect(host.requests).toBe(0);
    for (let frame = 1; frame <= 4; frame++) {
      await runFrame();
      expect(FakeImage.made).toHaveLength(4 + 4 * frame);
    }
    expect(new Set(FakeImage.made.map((m) => m.src)).size).toBe(20);
    await runFrame();
    expect(FakeImage.made).toHaveLength(20);
    // Pictures that arrive while others load wait a moment for the next ones.
    for (const img of FakeImage.made.slice(0, 10)) await img.load(160, 90);
    expect(host.requests).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(host.requests).toBe(1);
    // The last one to arrive is drawn at once, with any waiting for it.
    for (const img of FakeImage.made.slice(10, 19)) await img.load(160, 90);
    FakeImage.made[19].onerror?.();
    await settleLoads();
    expect(host.requests).toBe(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(host.requests).toBe(2);
    const ctx = fakeCtx();
    for (let i = 0; i < 20; i++) waves.drawFilmstrip(ctx as unknown as CanvasRenderingContext2D, `m${i}`, `/p/${i}.png`, 0, visualRow);
    // Every picture that loaded is drawn; the one that failed is not loaded again.
    expect(new Set(ctx.images.map((x) => x.img)).size).toBe(19);
    await runFrame();
    expect(FakeImage.made).toHaveLength(20);
  });
});
