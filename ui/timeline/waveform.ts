// Waveforms of audio clips and filmstrips of image clips inside the timeline's blocks. A
// waveform file holds one byte per 10 ms; a pyramid of maxima lets every device column cost a
// few lookups whatever the zoom, so drawing follows the visible width, not the clip's length.
import { invokeBytes, localFileUrl } from "../shell/bridge";
import { fileWork } from "../shell/bulk";
import { store } from "../model/store";
import { Latest, type Ticket } from "../shell/current";

/** Waveform bytes per second. */
export const waveRate = 100;

const waveColor = "#0d81b3";
const mutedColor = "#666";
const peakColor = "#fe7f28";
const peakBand = 0.13;
/** Bytes per column from which a column reads one coarse level of the pyramid. */
const coarseFrom = 512;
/** Columns from which the strip is the faster way to paint them. */
const STRIP_FROM = 200;

/** Level 0 is the bytes; each next level halves, keeping the larger of each pair; the last has one value. */
export function maxPyramid(bytes: Uint8Array): Uint8Array[] {
  const levels = [bytes];
  let prev = bytes;
  while (prev.length > 1) {
    const n = prev.length;
    const next = new Uint8Array((n + 1) >> 1);
    const pairs = n >> 1;
    for (let j = 0; j < pairs; j++) {
      const a = prev[2 * j];
      const b = prev[2 * j + 1];
      next[j] = a > b ? a : b;
    }
    if (n & 1) next[pairs] = prev[n - 1];
    levels.push(next);
    prev = next;
  }
  return levels;
}

// Held weakly: a pyramid goes with its byte array.
const waveMax = new WeakMap<Uint8Array, Uint8Array[]>();

export function pyramidOf(bytes: Uint8Array): Uint8Array[] {
  let levels = waveMax.get(bytes);
  if (!levels) {
    levels = maxPyramid(bytes);
    waveMax.set(bytes, levels);
  }
  return levels;
}

/**
 * Largest byte in [a, b): the odd ends are taken at each level and the rest climbs a level, so
 * a range costs two lookups per level and no searching (each level is walked in step with the
 * columns, which keeps the reads near each other).
 */
export function rangeMax(levels: readonly Uint8Array[], a: number, b: number): number {
  let result = 0;
  for (let level = 0; a < b; level++) {
    const row = levels[level];
    if (a & 1) {
      if (row[a] > result) result = row[a];
      a++;
    }
    if (b & 1) {
      b--;
      if (row[b] > result) result = row[b];
    }
    a >>= 1;
    b >>= 1;
  }
  return result;
}

/** The timeline as the waveform drawing sees it. */
export interface WaveHost {
  xToT(x: number): number;
  tToX(t: number): number;
  /** CSS width of the canvas. */
  cssWidth(): number;
  pixelRatio(): number;
  request(): void;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type ReadBytes = (path: string) => Promise<ArrayBuffer>;

const hostRead: ReadBytes = (path) => fileWork.run(() => invokeBytes("read_file", { path }));

/** Filmstrip pictures whose loads start together, in a turn of their own just after a frame. */
const PICTURES_PER_TURN = 4;
/** How long a picture that arrives while others still load waits to be drawn with them. */
const PICTURES_TOGETHER_MS = 100;

export class Waveforms {
  /** The surface and pixels the columns are painted on, kept between draws. */
  private strip: HTMLCanvasElement | null = null;
  private pixels: ImageData | null = null;
  /** Material id → its waveform bytes; null while being read or after a failure. */
  waves = new Map<string, Uint8Array | null>();
  /**
   * Material id → the picture of its filmstrip with the path it was loaded from; drawn once
   * decoded (drawn before, it is decoded on the spot, inside the draw).
   */
  filmImgs = new Map<string, { path: string; img: HTMLImageElement; ready: boolean }>();
  /** Pictures a draw wanted whose load has not started yet: material id → path. */
  private wanted = new Map<string, string>();
  private loadsAsked = false;
  /** Loads started and not yet over. */
  private loading = 0;
  private togetherTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly host: WaveHost,
    private readonly read: ReadBytes = hostRead,
  ) {}

  /**
   * Materials whose file is being written anew (what is on disk is the old file's), each with
   * the ticket of that rewrite.
   */
  private rewriting = new Map<string, Ticket>();
  /** Per material, its reads and rewrites: only the newest one lands. */
  private turns = new Map<string, Latest>();

  private turnsOf(id: string): Latest {
    let turns = this.turns.get(id);
    if (!turns) this.turns.set(id, (turns = new Latest()));
    return turns;
  }

  /** The bytes of a material, or null while they are not loaded; the first call starts the read. */
  wave(id: string): Uint8Array | null {
    if (this.rewriting.has(id)) return null;
    const known = this.waves.get(id);
    if (known !== undefined) return known;
    this.waves.set(id, null);
    // A read that answers after another draft was opened belongs to nothing on screen; one that
    // answers after its file began to be written anew (even once the new file is read) holds the
    // old file's waveform.
    const ticket = this.turnsOf(id).start(() => store.dir);
    this.read(store.waveformPath(id)).then(
      (bytes) => {
        if (!ticket.current()) return;
        this.waves.set(id, new Uint8Array(bytes));
        this.host.request();
      },
      () => {
        // A missing or unreadable file draws no waveform; reloadWaves lets a later draw retry.
      },
    );
    return null;
  }

  hasWave(id: string): boolean {
    return this.waves.get(id) != null;
  }

  /** Forgets reads that are pending or failed, so that the next draw reads those files again. */
  reloadWaves(): void {
    for (const [id, bytes] of this.waves) if (bytes === null) this.waves.delete(id);
    this.host.request();
  }

  /**
   * The material's waveform file is being written again (its file changed): nothing is drawn
   * for it until `rewritten` is called with the returned turn, so that a later rewrite wins;
   * reads begun before it are dropped.
   */
  rewrite(id: string): Ticket {
    const turn = this.turnsOf(id).start();
    this.rewriting.set(id, turn);
    this.waves.delete(id);
    this.host.request();
    return turn;
  }

  rewritten(id: string, turn: Ticket): void {
    if (this.rewriting.get(id) !== turn) return;
    this.rewriting.delete(id);
    this.waves.delete(id);
    this.host.request();
  }

  reset(): void {
    this.waves.clear();
    this.rewriting.clear();
    for (const turns of this.turns.values()) turns.drop();
    this.turns.clear();
    this.wanted.clear();
  }

  drawWave(ctx: CanvasRenderingContext2D, id: string, clipStart: number, clipIn: number, rect: Rect, muted: boolean): void {
    const bytes = this.wave(id);
    if (!bytes) return;
    const levels = pyramidOf(bytes);
    const r = this.host.pixelRatio() || 1;
    const top = rect.y + 18;
    const bottom = rect.y + rect.h;
    const areaH = bottom - top;
    const x0 = Math.floor(Math.max(0, rect.x) * r) / r;
    const x1 = Math.ceil(Math.min(this.host.cssWidth(), rect.x + rect.w) * r) / r;
    if (x1 <= x0 || areaH <= 0) return;
    const col = 1 / r;
    const columns = Math.round((x1 - x0) * r) + 1;
    const len = bytes.length;
    const at = (i: number) => (i >= 0 && i < len ? bytes[i] : 0);
    const pos = (x: number) => (this.host.xToT(x) - clipStart + clipIn) * waveRate;

    // Column tops first; then the columns are painted as pixels where a second surface is at
    // hand (a step outline of thousands of vertices costs the canvas several milliseconds to
    // fill), else filled as that outline.
    const tops = new Float64Array(columns);
    let p0 = pos(x0);
    // Where a column spans seconds of sound, it reads one level of the pyramid in a row: walking
    // down the levels for every column costs a cache miss per level, most of the draw's time.
    // The column then takes in at most an eighth of a column's bytes either side.
    const span = pos(x0 + col) - p0;
    const coarse = span >= coarseFrom ? Math.min(levels.length - 1, Math.floor(Math.log2(span)) - 3) : 0;
    const row = levels[coarse];
    for (let i = 0; i < columns; i++) {
      const p1 = pos(x0 + (i + 1) * col);
      let v: number;
      if (coarse > 0) {
        const a = Math.max(0, Math.floor(p0)) >> coarse;
        const b = Math.min(row.length, (Math.min(len, Math.ceil(p1)) + (1 << coarse) - 1) >> coarse);
        v = 0;
        for (let k = a; k < b; k++) if (row[k] > v) v = row[k];
      } else if (p1 - p0 < 1) {
        // Zoomed in beyond one byte per column: interpolate between the neighbouring bytes.
        const m = (p0 + p1) / 2 - 0.5;
        const j = Math.floor(m);
        const f = m - j;
        v = at(j) * (1 - f) + at(j + 1) * f;
      } else {
        const a = Math.max(0, Math.floor(p0));
        const b = Math.min(len, Math.ceil(p1));
        v = a < b ? rangeMax(levels, a, b) : 0;
      }
      tops[i] = bottom - Math.sqrt(v / 255) * areaH;
      p0 = p1;
    }
    const band = { top: top - 1, bottom: top + areaH * peakBand };
    // A narrow block (many of them at a zoom that shows the whole draft) fills its few columns
    // faster as an outline than through a strip of its own.
    if (columns >= STRIP_FROM && this.paintColumns(ctx, tops, x0, r, band, bottom, muted)) return;

    const shape = new Path2D();
    shape.moveTo(x0, bottom);
    for (let i = 0; i < columns; i++) {
      const x = x0 + i * col;
      shape.lineTo(x, tops[i]);
      shape.lineTo(x + col, tops[i]);
    }
    const end = x0 + columns * col;
    shape.lineTo(end, bottom);
    shape.closePath();
    ctx.fillStyle = muted ? mutedColor : waveColor;
    ctx.fill(shape);
    if (muted) return;
    // The tops of the loudest columns show in the peak colour: those columns again, cut at the
    // band's lower edge (a clip of its own would cost more than the fill).
    const bandEnd = top + areaH * peakBand;
    const peaks = new Path2D();
    let run = false;
    for (let i = 0; i <= columns; i++) {
      const x = x0 + i * col;
      if (i < columns && tops[i] < bandEnd) {
        if (!run) peaks.moveTo(x, bandEnd);
        peaks.lineTo(x, tops[i]);
        peaks.lineTo(x + col, tops[i]);
        run = true;
      } else if (run) {
        peaks.lineTo(x, bandEnd);
        peaks.closePath();
        run = false;
      }
    }
    ctx.fillStyle = peakColor;
    ctx.fill(peaks);
  }

  /**
   * The columns as pixels of a strip one device pixel per column, drawn onto the canvas in one
   * copy: the same shape as the outline's fill, its tops covering their top pixel in part, the
   * peak band in its colour. Answers false without a surface to paint on.
   */
  private paintColumns(
    ctx: CanvasRenderingContext2D,
    tops: Float64Array,
    x0: number,
    r: number,
    band: { top: number; bottom: number },
    bottom: number,
    muted: boolean,
  ): boolean {
    const strip = (this.strip ??= typeof document !== "undefined" ? document.createElement("canvas") : null);
    const sctx = strip?.getContext("2d");
    if (!strip || !sctx || typeof sctx.putImageData !== "function") return false;
    const n = tops.length;
    const rowTop = Math.floor(band.top * r);
    const rowEnd = Math.ceil(bottom * r);
    const h = rowEnd - rowTop;
    if (h <= 0) return true;
    // One strip pixel per device pixel, upright, so it is copied onto the canvas as it is.
    if (strip.width < n || strip.height < h) {
      strip.width = Math.max(strip.width, n);
      strip.height = Math.max(strip.height, h);
    }
    // One buffer, grown as needed and used in part: a new one for every block's width would
    // keep the collector busy at a zoom that shows many blocks.
    let img = this.pixels;
    if (!img || img.width < n || img.height < h) {
      img = this.pixels = sctx.createImageData(Math.max(n, img?.width ?? 0), Math.max(h, img?.height ?? 0));
    }
    const stride = img.width;
    const px = new Uint32Array(img.data.buffer);
    for (let row = 0; row < h; row++) px.fill(0, row * stride, row * stride + n);
    const rgb = (c: string) => [1, 3, 5].map((k) => parseInt(c.slice(k, k + 2), 16));
    const [wr, wg, wb] = rgb(muted ? "#666666" : waveColor);
    const [pr, pg, pb] = rgb(peakColor);
    // Little-endian RGBA words.
    const word = (cr: number, cg: number, cb: number, a: number) => ((a << 24) | (cb << 16) | (cg << 8) | cr) >>> 0;
    const floor = bottom * r - rowTop;
    // Pixels (from the strip's top) whose middles lie in the peak band.
    const peakFrom = muted ? h : Math.max(0, Math.ceil(band.top * r - rowTop - 0.5));
    const peakTo = muted ? h : Math.max(peakFrom, Math.min(h, Math.ceil(band.bottom * r - rowTop - 0.5)));
    const colourAt = (p: number, a: number) => (p >= peakFrom && p < peakTo ? word(pr, pg, pb, a) : word(wr, wg, wb, a));
    const wave = word(wr, wg, wb, 255);
    const peak = word(pr, pg, pb, 255);
    // The bottom pixel is covered only in part when the area ends inside it.
    const last = Math.ceil(floor) - 1;
    for (let i = 0; i < n; i++) {
      const y = tops[i] * r - rowTop;
      const top = Math.max(0, Math.floor(y));
      if (y >= floor || top > last) continue;
      if (top === last) {
        px[top * stride + i] = colourAt(top, Math.round((floor - Math.max(y, top)) * 255));
        continue;
      }
      px[top * stride + i] = colourAt(top, Math.round((top + 1 - Math.max(y, top)) * 255));
      // Whole pixels between: wave colour, the peak band's stretch in its colour.
      const a = top + 1;
      const p0 = Math.min(Math.max(peakFrom, a), last);
      const p1 = Math.min(Math.max(peakTo, a), last);
      let k = a * stride + i;
      for (let row = a; row < p0; row++, k += stride) px[k] = wave;
      for (let row = p0; row < p1; row++, k += stride) px[k] = peak;
      for (let row = p1; row < last; row++, k += stride) px[k] = wave;
      px[last * stride + i] = colourAt(last, Math.round((floor - last) * 255));
    }
    sctx.putImageData(img, 0, 0, 0, 0, n, h);
    ctx.save();
    ctx.imageSmoothingEnabled = false;
    // Device pixels.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(strip, 0, 0, n, h, Math.round(x0 * r), rowTop, n, h);
    ctx.restore();
    return true;
  }

  drawFilmstrip(ctx: CanvasRenderingContext2D, id: string, path: string, clipStart: number, rect: Rect): void {
    const img = this.picture(id, path);
    if (!img || !img.complete || !img.naturalWidth || !img.naturalHeight) return;
    const top = rect.y + 18;
    const h = rect.h - 34;
    if (h < 8) return;
    const step = (h * img.naturalWidth) / img.naturalHeight;
    const origin = this.host.tToX(clipStart);
    const right = rect.x + rect.w;
    // Tiles stay aligned to the clip's start even when it begins off-screen.
    for (let i = Math.max(0, Math.floor((rect.x - origin) / step)); origin + i * step < right; i++) {
      ctx.drawImage(img, origin + i * step, top, step - 1, h);
    }
  }

  // Keyed by path as well, so that a relinked material shows its new picture.
  private picture(id: string, path: string): HTMLImageElement | null {
    const known = this.filmImgs.get(id);
    if (known && known.path === path) return known.ready ? known.img : null;
    if (this.wanted.get(id) !== path) {
      this.wanted.set(id, path);
      this.askLoads(false);
    }
    return null;
  }

  /**
   * Many new pictures at once (an import of many files): each load costs the page's thread a
   * moment to start, so a few start in a turn of their own after the draw that wanted them, the
   * rest a few a frame; none in a draw.
   */
  private askLoads(nextFrame: boolean): void {
    if (this.loadsAsked) return;
    this.loadsAsked = true;
    const turn = () => {
      this.loadsAsked = false;
      this.startLoads();
    };
    if (nextFrame) requestAnimationFrame(() => setTimeout(turn, 0));
    else setTimeout(turn, 0);
  }

  private startLoads(): void {
    let started = 0;
    for (const [id, path] of this.wanted) {
      if (started === PICTURES_PER_TURN) {
        this.askLoads(true);
        return;
      }
      this.wanted.delete(id);
      this.load(id, path);
      started++;
    }
  }

  private load(id: string, path: string): void {
    const img = new Image();
    img.crossOrigin = "anonymous";
    const entry = { path, img, ready: false };
    this.filmImgs.set(id, entry);
    this.loading++;
    const over = () => {
      this.loading--;
      entry.ready = true;
      if (this.filmImgs.get(id) === entry) this.arrived();
    };
    // Decoded off the page's thread before it is drawn.
    img.onload = () => void img.decode().then(over, over);
    img.onerror = over;
    img.src = localFileUrl(path);
  }

  /**
   * A picture is ready: drawn at once when it was the last one loading, else with those that
   * arrive soon after it, so that many pictures cost a few draws of the timeline, not one each.
   */
  private arrived(): void {
    if (this.loading === 0 && this.wanted.size === 0) {
      if (this.togetherTimer !== null) clearTimeout(this.togetherTimer);
      this.togetherTimer = null;
      this.host.request();
    } else {
      this.togetherTimer ??= setTimeout(() => {
        this.togetherTimer = null;
        this.host.request();
      }, PICTURES_TOGETHER_MS);
    }
  }
}
