// The preview stage: the playback position, media elements for the visual clips near it kept in
// step with it, and the caption overlay. While playing, the audio engine is the clock.
import { clipAt, clipEnd, clipRect, cueIndexAt, draftDuration, frameSize, isTrackSilent } from "../model/draft";
import { store, type DraftStore } from "../model/store";
import type { Clip, Draft, Material, Selection } from "../model/types";
import { localFileUrl } from "../shell/bridge";
import { isTablet } from "../shell/platformLayer";
import { audioEngine, type AudioEngine, type AudioSource } from "./audio";
import { subtitleFontState } from "./fonts";
import { drawStyledText, fontPx, layingOutOnce, measureTextBox, meets, placedLines, type Box, type PlacedLine } from "./textrender";

const playingDrift = 0.25;
const pausedDrift = 0.04;
const startingDrift = 0.1;
const restartNearEnd = 0.05;
const secondTickMs = 100;
const focusBandRel = 0.4;

/** The sound of a draft: audio clips, then visual clips of videos with sound, in track order. */
export function audioSources(d: Draft): AudioSource[] {
  const byId = new Map(d.materials.map((m) => [m.id, m]));
  const out: AudioSource[] = [];
  const add = (kind: "audio" | "visual", withSound: (m: Material) => boolean) => {
    const silent = isTrackSilent(d, kind);
    for (const c of d[kind]) {
      const m = byId.get(c.materialId);
      if (!m || !withSound(m)) continue;
      const gain = c.muted || silent ? 0 : c.volume;
      out.push({ clipId: c.id, path: m.path, start: c.start, in: c.in, duration: c.duration, gain });
    }
  };
  add("audio", () => true);
  add("visual", (m) => m.kind === "video" && !!m.hasAudio);
  return out;
}

/** What the audio engine plays, gains left out: equal signatures differ at most in gains. */
export function audioSignature(sources: readonly AudioSource[]): string {
  return sources.map((s) => [s.clipId, s.path, s.start, s.in, s.duration].join(":")).join("|");
}

function isActive(item: { start: number; duration: number }, t: number): boolean {
  return item.start <= t && t < clipEnd(item);
}

/**
 * Whatever drawing the caption of `text` in `style` may touch, with its selection frame: the box
 * of the text, its outline and background, widened by the frame's padding and handles and the
 * shadow's reach, on whole pixels. (Unturned captions only.)
 */
function captionReach(ctx: CanvasRenderingContext2D, text: string, style: Draft["subtitleStyle"], W: number, H: number): Box {
  return widened(measureTextBox(ctx, text, style, W, H), reachMargin(style, H), W, H);
}

/** How far drawing reaches past a caption's box: the selection frame's padding and handles, the shadow. */
function reachMargin(style: Draft["subtitleStyle"], H: number): number {
  const px = fontPx(style, H);
  const r = window.devicePixelRatio || 1;
  const shadow = style.shadow?.on ? (2 * style.shadow.blur + style.shadow.distance) * px : 0;
  return Math.max(4 * r, 0.25 * px) + 12 * r + shadow + 2;
}

/** A box widened by m on every side, on whole pixels, inside the W × H canvas. */
function widened(b: Box, m: number, W: number, H: number): Box {
  const x = Math.max(0, Math.floor(b.x - m));
  const y = Math.max(0, Math.floor(b.y - m));
  return { x, y, w: Math.max(0, Math.min(W, Math.ceil(b.x + b.w + m)) - x), h: Math.max(0, Math.min(H, Math.ceil(b.y + b.h + m)) - y) };
}

const sameBox = (a: Box, b: Box) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

/**
 * What a caption's new text changes when its block kept its box and its lines (the usual key
 * typed into a long caption): the rows from the first line that differs to the last, across
 * the caption's whole reach, or null when none differs. Lines of one block keep their places
 * whatever the others hold. The rows end between lines, or at the reach's edge for the first
 * and the last line (the selection frame's corners). A line cut by the clip's side comes out a
 * shade off from one drawn whole, so the rows run the reach's whole width.
 */
function changedRows(was: readonly PlacedLine[], now: readonly PlacedLine[], reach: Box): Box | null {
  let first = -1;
  let last = -1;
  for (let i = 0; i < now.length; i++) {
    const a = was[i];
    const b = now[i];
    if (a.text === b.text && sameBox(a, b)) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) return null;
  const top = first === 0 ? reach.y : Math.max(reach.y, Math.floor(now[first].y));
  const bottom = last === now.length - 1 ? reach.y + reach.h : Math.min(reach.y + reach.h, Math.ceil(now[last].y + now[last].h));
  return { x: reach.x, y: top, w: reach.w, h: bottom - top };
}

/**
 * The same for a plain caption (no text item near it), kept to what changed: the glyphs of the
 * lines that differ, old and new. A line that stays and reaches into that is taken in across
 * its whole width, so that only the region's rows cut it; near the selection frame's sides
 * (its corners and handles) the region runs out to the reach's edge, near its top or bottom
 * likewise.
 */
function changedInk(was: readonly PlacedLine[], now: readonly PlacedLine[], reach: Box, frame: Box, near: number): Box | null {
  let region: Box | null = null;
  const same = (i: number) => was[i].text === now[i].text && sameBox(was[i], now[i]);
  for (let i = 0; i < now.length; i++) {
    if (same(i)) continue;
    const both = unite(was[i].ink, now[i].ink);
    region = region ? unite(region, both) : both;
  }
  if (!region) return null;
  let x0 = Math.floor(region.x);
  let y0 = Math.floor(region.y);
  let x1 = Math.ceil(region.x + region.w);
  let y1 = Math.ceil(region.y + region.h);
  if (y0 < frame.y + near) y0 = reach.y;
  if (y1 > frame.y + frame.h - near) y1 = reach.y + reach.h;
  for (let grown = true; grown; ) {
    grown = false;
    if (x0 < frame.x + near && x0 > reach.x) [x0, grown] = [reach.x, true];
    if (x1 > frame.x + frame.w - near && x1 < reach.x + reach.w) [x1, grown] = [reach.x + reach.w, true];
    for (let i = 0; i < now.length; i++) {
      const ink = now[i].ink;
      if (!same(i) || !meets(ink, { x: x0, y: y0, w: x1 - x0, h: y1 - y0 })) continue;
      const l = Math.floor(ink.x);
      const r = Math.ceil(ink.x + ink.w);
      if (l < x0) [x0, grown] = [l, true];
      if (r > x1) [x1, grown] = [r, true];
    }
  }
  x0 = Math.max(x0, reach.x);
  y0 = Math.max(y0, reach.y);
  x1 = Math.min(x1, reach.x + reach.w);
  y1 = Math.min(y1, reach.y + reach.h);
  return { x: x0, y: y0, w: Math.max(0, x1 - x0), h: Math.max(0, y1 - y0) };
}

function unite(a: Box, b: Box): Box {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

/** Text items, then the cue on top, each in its own style with the canvas as the frame. */
export function drawCaptions(ctx: CanvasRenderingContext2D, d: Draft, W: number, H: number, t: number, within?: Box): void {
  // Only the region: the engine repaints all of what is cleared, clip or not.
  if (within) ctx.clearRect(within.x, within.y, within.w, within.h);
  else ctx.clearRect(0, 0, W, H);
  if (!d.trackHide.text) {
    for (const item of d.texts) if (isActive(item, t) && item.text) drawStyledText(ctx, item.text, item.style, W, H, within);
  }
  if (!d.trackHide.cue) {
    const i = cueIndexAt(d.cues, t);
    if (i >= 0) drawStyledText(ctx, d.cues[i].text, d.subtitleStyle, W, H, within);
  }
}

/** The frame around a selected cue or text item that shows now. */
export function drawSelectionFrame(
  ctx: CanvasRenderingContext2D,
  d: Draft,
  sel: Selection,
  W: number,
  H: number,
  t: number,
  within?: Box,
): void {
  let target: { text: string; style: Draft["subtitleStyle"] } | null = null;
  if (sel.kind === "cue" && !d.trackHide.cue) {
    const i = cueIndexAt(d.cues, t);
    if (i >= 0 && d.cues[i].id === sel.id) target = { text: d.cues[i].text, style: d.subtitleStyle };
  } else if (sel.kind === "text" && !d.trackHide.text) {
    const item = d.texts.find((x) => x.id === sel.id);
    if (item && isActive(item, t) && item.text) target = item;
  }
  if (!target) return;
  const { text, style } = target;
  const r = window.devicePixelRatio || 1;
  const box = measureTextBox(ctx, text, style, W, H);
  const pad = Math.max(4 * r, 0.25 * fontPx(style, H));
  const inset = 4.5 * r;
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  const halfW = box.w / 2 + pad;
  const halfH = box.h / 2 + pad;
  let left = -halfW;
  let right = halfW;
  let top = -halfH;
  let bottom = halfH;
  ctx.save();
  if (style.rotation) {
    ctx.translate(cx, cy);
    ctx.rotate((style.rotation * Math.PI) / 180);
  } else {
    // Unturned frames stay inside the canvas and sit on whole pixels in canvas coordinates.
    left = Math.max(cx + left, inset);
    right = Math.min(cx + right, W - inset);
    top = Math.max(cy + top, inset);
    bottom = Math.min(cy + bottom, H - inset);
  }
  const midY = style.rotation ? 0 : cy;
  left = Math.round(left) + 0.5;
  right = Math.round(right) - 0.5;
  top = Math.round(top) + 0.5;
  bottom = Math.round(bottom) - 0.5;

  ctx.strokeStyle = "rgba(255,255,255,0.92)";
  const lw = Math.max(1, Math.round(r));
  ctx.lineWidth = lw;
  // Drawn only where it meets `within` (the caller clips to it): the engine repaints the whole
  // box of whatever is drawn, clipped or not.
  const cut = within && !style.rotation ? within : null;
  const reaches = (x0: number, y0: number, x1: number, y1: number) =>
    !cut || (x1 >= cut.x && x0 <= cut.x + cut.w && y1 >= cut.y && y0 <= cut.y + cut.h);
  if (!cut) ctx.strokeRect(left, top, right - left, bottom - top);
  else {
    // The same outline as the rectangle's: its sides with square ends, each cut to the region
    // (an end cut off lies outside it).
    const e = lw + 1;
    const side = (x0: number, y0: number, x1: number, y1: number) => {
      const a = { x: Math.max(x0, cut.x - e), y: Math.max(y0, cut.y - e) };
      const b = { x: Math.min(x1, cut.x + cut.w + e), y: Math.min(y1, cut.y + cut.h + e) };
      if (a.x > b.x || a.y > b.y) return;
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
    };
    ctx.beginPath();
    side(left, top, right, top);
    side(left, bottom, right, bottom);
    side(left, top, left, bottom);
    side(right, top, right, bottom);
    ctx.lineCap = "square";
    ctx.stroke();
    ctx.lineCap = "butt";
  }
  ctx.lineWidth = r;
  ctx.strokeStyle = "rgba(0,0,0,0.35)";
  ctx.fillStyle = "#e8e8e8";
  const knob = 3.5 * r + r;
  for (const [x, y] of [
    [left, top],
    [right, top],
    [right, bottom],
    [left, bottom],
  ]) {
    if (!reaches(x - knob, y - knob, x + knob, y + knob)) continue;
    ctx.beginPath();
    ctx.arc(x, y, 3.5 * r, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
  }
  const hw = 4 * r;
  const hh = Math.min(14 * r, 0.4 * (bottom - top));
  ctx.fillStyle = "#fff";
  for (const x of [left, right]) {
    if (!reaches(x - hw, midY - hh, x + hw, midY + hh)) continue;
    ctx.beginPath();
    ctx.roundRect(x - hw / 2, midY - hh / 2, hw, hh, 2 * r);
    ctx.fill();
    ctx.stroke();
  }
  ctx.restore();
}

type MediaEl = HTMLVideoElement | HTMLImageElement;

/** What the player needs of the audio engine. */
export type PlaybackClock = Pick<AudioEngine, "start" | "stop" | "now" | "setGains" | "started">;

function isVideo(el: MediaEl): el is HTMLVideoElement {
  return el instanceof HTMLVideoElement;
}

/**
 * A hidden video waiting for its clip: at the clip's first frame, once it knows its length (a
 * position set before that is not kept). The clip's own sync moves it on from there.
 */
function waitAt(el: HTMLVideoElement, at: number): void {
  const place = () => {
    if (el.hidden && Math.abs(el.currentTime - at) > pausedDrift) el.currentTime = at;
  };
  if (el.readyState >= HTMLMediaElement.HAVE_METADATA) place();
  else el.addEventListener("loadedmetadata", place, { once: true });
}

/** Lets go of the file: a video loses its source and reloads before it leaves the stage. */
function release(el: MediaEl): void {
  if (isVideo(el)) {
    el.pause();
    el.removeAttribute("src");
    el.load();
  }
  el.remove();
}

/**
 * Clips after the one on screen whose elements are made ahead, each waiting at its first frame:
 * an element needs a moment to load its file before it can show a picture.
 */
const MADE_AHEAD = 3;

export interface NearClips {
  /** Each material once, with the clip it is kept for: the one on screen, the next few, the one before. */
  near: Array<{ material: Material; clip: Clip }>;
  /** The span of time around t over which the same clips are near. */
  from: number;
  until: number;
}

/**
 * The visual clips whose elements the stage keeps at time t: the one under it, the next few by
 * start (`ahead` materials besides it) and the one that ended last before t (a replay of what
 * just passed). A decoder and its buffers per file cost tens of MB, so a long draft of many
 * files keeps only these, whatever its size. A hidden track keeps them too, hidden, so that
 * showing it again reloads nothing.
 */
export function nearClips(d: Draft, t: number, ahead = MADE_AHEAD): NearClips {
  const byId = new Map(d.materials.map((m) => [m.id, m]));
  const current = clipAt(d.visual, t);
  let from = -Infinity;
  let until = Infinity;
  let behind: Clip | undefined;
  const later: Clip[] = [];
  for (const c of d.visual) {
    const end = clipEnd(c);
    // The set changes only where some clip starts or ends.
    for (const edge of [c.start, end]) {
      if (edge <= t) from = Math.max(from, edge);
      else until = Math.min(until, edge);
    }
    if (c === current) continue;
    if (c.start > t) later.push(c);
    else if (end <= t && (!behind || end > clipEnd(behind))) behind = c;
  }
  later.sort((a, b) => a.start - b.start);
  const near: NearClips["near"] = [];
  const take = (c: Clip | undefined) => {
    const m = c && byId.get(c.materialId);
    if (m && !near.some((n) => n.material.id === m.id)) near.push({ material: m, clip: c });
  };
  take(current);
  const base = near.length;
  for (const c of later) {
    if (near.length - base >= ahead) break;
    take(c);
  }
  take(behind);
  return { near, from, until };
}

export class Player {
  stage: HTMLElement | null = null;
  overlay: HTMLCanvasElement | null = null;
  els = new Map<string, MediaEl>();
  playing = false;
  t = 0;
  stopAt = Infinity;
  W = 1920;
  H = 1080;
  audioSig = "";
  overlayKey = "";
  listeners = new Set<(t: number) => void>();
  stateListeners = new Set<(playing: boolean) => void>();
  selected: () => Selection | null = () => null;
  focusBand = false;
  private interval: ReturnType<typeof setInterval> | undefined;
  private fontSeen = false;
  /** The overlay's last drawing but its cue's text, and how far that cue's caption reached. */
  private overlayCue: { rest: string; box: Box | null; lines: PlacedLine[] } = { rest: "", box: null, lines: [] };
  /** The span of time over which the elements kept (keepNear) stay the right ones. */
  private nearSpan = { from: Infinity, until: -Infinity };
  /** The frame loop's next frame, or 0 while it is stopped. */
  private frameLoop = 0;

  constructor(
    private readonly engine: PlaybackClock = audioEngine,
    private readonly source: DraftStore = store,
  ) {}

  private get draft(): Draft {
    return this.source.draft;
  }

  attach(stage: HTMLElement, overlay: HTMLCanvasElement): void {
    this.stage = stage;
    this.overlay = overlay;
    this.wake();
    // Faces of text items that finish loading change what the captions look like.
    document.fonts?.addEventListener("loadingdone", () => this.redraw());
  }

  /**
   * Starts the frame loop unless it runs. It runs only while the stage is shown: with the editor
   * hidden (the home page) it stops by itself, and the page that shows the stage again wakes it.
   */
  wake(): void {
    if (this.frameLoop || !this.stageShown()) return;
    const frame = () => {
      if (!this.stageShown()) {
        this.frameLoop = 0;
        return;
      }
      this.tick();
      this.frameLoop = requestAnimationFrame(frame);
    };
    this.frameLoop = requestAnimationFrame(frame);
  }

  private stageShown(): boolean {
    return !!this.stage && this.stage.isConnected && this.stage.closest("[hidden]") === null;
  }

  get time(): number {
    return this.playing ? Math.min(this.engine.now(), this.duration) : this.t;
  }

  get duration(): number {
    return draftDuration(this.draft);
  }

  onTime(fn: (t: number) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  onState(fn: (playing: boolean) => void): () => void {
    this.stateListeners.add(fn);
    return () => this.stateListeners.delete(fn);
  }

  private emitTime(t: number): void {
    for (const fn of this.listeners) fn(t);
  }

  private emitState(playing: boolean): void {
    for (const fn of this.stateListeners) fn(playing);
  }

  async play(stopAt = Infinity): Promise<void> {
    if (this.duration <= 0) return;
    if (this.playing) this.pause();
    if (this.t >= this.duration - restartNearEnd) this.t = 0;
    this.stopAt = stopAt;
    this.playing = true;
    // Frames stop when the window is hidden; the sound and the stop time must not.
    this.interval = setInterval(() => this.tick(), secondTickMs);
    this.emitState(true);
    const sources = audioSources(this.draft);
    this.audioSig = audioSignature(sources);
    await this.engine.start(this.t, sources);
    this.sync();
  }

  pause(): void {
    if (!this.playing) return;
    this.t = this.time;
    this.playing = false;
    this.stopAt = Infinity;
    clearInterval(this.interval);
    this.interval = undefined;
    this.engine.stop();
    for (const el of this.els.values()) if (isVideo(el)) el.pause();
    this.emitState(false);
    this.emitTime(this.t);
  }

  toggle(): void {
    if (this.playing) this.pause();
    else void this.play();
  }

  /** Resolves once the sound runs again when playing, at once otherwise. */
  seek(t: number): Promise<void> {
    t = Math.min(Math.max(t, 0), this.duration);
    this.t = t;
    let started = Promise.resolve();
    if (this.playing) started = this.restartAudio(t);
    this.sync();
    this.redraw();
    this.emitTime(t);
    return started;
  }

  private restartAudio(t: number, sources = audioSources(this.draft)): Promise<void> {
    this.audioSig = audioSignature(sources);
    return this.engine.start(t, sources).then(() => this.sync());
  }

  refresh(): void {
    this.layout();
    // The draft changed: which clips are near may have too.
    this.nearSpan = { from: Infinity, until: -Infinity };
    if (this.playing) {
      const sources = audioSources(this.draft);
      if (audioSignature(sources) === this.audioSig) {
        this.engine.setGains(sources.map((s) => ({ clipId: s.clipId, gain: s.gain })));
      } else {
        void this.restartAudio(this.time, sources);
      }
    }
    this.sync();
    // Every change of the store is in the overlay's key: drawn once whichever of this and the
    // frame's tick comes first, not once by each.
    this.drawOverlay();
  }

  tick(): void {
    // Captions drawn before the built-in font arrived used a fallback face. A face added to the
    // font set after its own load raises no loading event, so its flag is watched here.
    if (!this.fontSeen && subtitleFontState.loaded) {
      this.fontSeen = true;
      this.overlayKey = "";
    }
    if (this.playing) {
      const end = Math.min(this.duration, this.stopAt);
      if (this.time >= end) {
        this.pause();
        this.t = end;
      }
      this.sync();
      this.emitTime(this.time);
    }
    this.drawOverlay();
  }

  /**
   * Keeps the elements of the clips near `time` (nearClips) and lets go of every other. One made
   * for a clip still to come waits at that clip's first frame, so that it shows it the moment the
   * clip starts.
   */
  private keepNear(time: number): void {
    if (!this.stage || (time >= this.nearSpan.from && time < this.nearSpan.until)) return;
    const { near, from, until } = nearClips(this.draft, time);
    this.nearSpan = { from, until };
    const keep = new Set(near.map((n) => n.material.id));
    for (const [id, el] of this.els) {
      if (keep.has(id)) continue;
      release(el);
      this.els.delete(id);
    }
    for (const { material, clip } of near) {
      const el = this.mediaEl(material);
      if (el && isVideo(el) && clip.start > time) waitAt(el, clip.in);
    }
  }

  mediaEl(m: Material): MediaEl | null {
    const known = this.els.get(m.id);
    if (known && known.dataset.path === m.path) return known;
    if (known) release(known);
    this.els.delete(m.id);
    if (!this.stage) return null;
    let el: MediaEl;
    if (m.kind === "video") {
      const video = document.createElement("video");
      video.muted = true;
      video.playsInline = true;
      video.preload = "auto";
      el = video;
    } else {
      el = document.createElement("img");
    }
    el.crossOrigin = "anonymous";
    el.src = localFileUrl(m.path);
    el.dataset.path = m.path;
    el.className = "stage-media";
    el.hidden = true;
    this.stage.insertBefore(el, this.overlay && this.overlay.parentNode === this.stage ? this.overlay : null);
    this.els.set(m.id, el);
    return el;
  }

  sync(): void {
    const d = this.draft;
    const time = this.time;
    this.keepNear(time);
    const clip = d.trackHide.visual ? undefined : clipAt(d.visual, time);
    const m = clip && d.materials.find((x) => x.id === clip.materialId);
    for (const [id, el] of this.els) {
      if (m && id === m.id) continue;
      if (!el.hidden) el.hidden = true;
      if (isVideo(el) && !el.paused) el.pause();
    }
    if (!clip || !m) return;
    const el = this.mediaEl(m);
    if (!el) return;
    // Shown now, at its clip's start: the element waited, hidden, for it.
    const arriving = el.hidden;
    el.hidden = false;
    const r = clipRect(m, clip, this.W, this.H);
    const s = el.style;
    s.left = `${(r.x / this.W) * 100}%`;
    s.top = `${(r.y / this.H) * 100}%`;
    s.width = `${(r.w / this.W) * 100}%`;
    s.height = `${(r.h / this.H) * 100}%`;
    if (!isVideo(el)) return;
    const want = clip.in + (time - clip.start);
    // Until the sound begins the clock holds still; a video started meanwhile would run ahead
    // of the sound by the whole start-up and be pulled back only once 0.25 s off.
    if (this.playing && this.engine.started) {
      if (el.paused) {
        // One that waited for its clip at the clip's first frame plays on from there when the
        // clock has gone at most a few frames past it (a picture that little behind its sound is
        // not seen out of step): a jump, even to where it is, empties the decoder, and the stage
        // would show black at the boundary until it has landed.
        if (!arriving || Math.abs(el.currentTime - want) > startingDrift) el.currentTime = want;
        // A refusal is tried again when the element is next found paused.
        el.play()?.catch(() => {});
      } else if (Math.abs(el.currentTime - want) > playingDrift) {
        el.currentTime = want;
      }
    } else {
      if (!el.paused) el.pause();
      if (Math.abs(el.currentTime - want) > pausedDrift) el.currentTime = want;
    }
  }

  layout(): void {
    const d = this.draft;
    const { W, H } = frameSize(d.ratio, d.export.res);
    this.W = W;
    this.H = H;
    const stage = this.stage;
    const box = stage?.parentElement?.getBoundingClientRect();
    if (!stage || !box) return;
    let scale: number;
    let shift = 0;
    if (this.focusBand) {
      const a = box.height - 8;
      scale = Math.max(0.01, Math.min((box.width - 24) / W, a / (focusBandRel * H)));
      // Bring the subtitle's centre row to the middle of the available height.
      const c = (H / 2 - (d.subtitleStyle.y * H) / 2) * scale;
      shift = a / 2 - c - (a - H * scale) / 2;
    } else {
      const m = isTablet ? 8 : 24;
      scale = Math.max(0.01, Math.min((box.width - 24) / W, (box.height - m) / H));
    }
    stage.style.width = `${W * scale}px`;
    stage.style.height = `${H * scale}px`;
    stage.style.transform = shift ? `translateY(${shift}px)` : "";
    stage.style.boxShadow = this.focusBand ? "0 400px 0 0 #000, 0 -400px 0 0 #000" : "";
    const overlay = this.overlay;
    if (!overlay) return;
    const cw = Math.max(16, Math.round(W * scale * (window.devicePixelRatio || 1)));
    const ch = Math.max(9, Math.round((cw * H) / W));
    if (overlay.width !== cw || overlay.height !== ch) {
      overlay.width = cw;
      overlay.height = ch;
      this.redraw();
    }
  }

  reset(): void {
    this.pause();
    for (const el of this.els.values()) release(el);
    this.els.clear();
    this.nearSpan = { from: Infinity, until: -Infinity };
    this.t = 0;
    this.overlayKey = "";
  }

  redraw(): void {
    this.overlayKey = "";
    this.drawOverlay();
  }

  drawOverlay(): void {
    const overlay = this.overlay;
    if (!overlay) return;
    const d = this.draft;
    const t = this.time;
    const ci = d.trackHide.cue ? -1 : cueIndexAt(d.cues, t);
    const active = d.trackHide.text ? [] : d.texts.filter((x) => isActive(x, t) && x.text);
    const sel = this.selected();
    const fs = document.body.classList.contains("fs");
    // Everything the captions and the selection frame are drawn from: a change of the draft that
    // shows nothing here (a clip placed, a cover set) draws nothing.
    const cueText = ci >= 0 ? d.cues[ci].text : "";
    // All of it but the cue's text: what a key typed into the cue leaves as it was.
    const rest = JSON.stringify([
      overlay.width,
      overlay.height,
      ci >= 0 ? [d.cues[ci].id, d.subtitleStyle] : null,
      active.map((x) => [x.id, x.text, x.style]),
      // Only a cue or a text item is framed.
      sel?.kind === "cue" || sel?.kind === "text" ? [sel.kind, sel.id] : null,
      fs,
    ]);
    const key = rest + "\n" + cueText;
    if (key === this.overlayKey) return;
    const last = this.overlayKey === "" ? null : this.overlayCue;
    this.overlayKey = key;
    const ctx = overlay.getContext("2d");
    if (!ctx) return;
    const W = overlay.width;
    const H = overlay.height;
    layingOutOnce(() => {
      const style = d.subtitleStyle;
      const box = ci >= 0 && !style.rotation ? captionReach(ctx, cueText, style, W, H) : null;
      const lines = box ? placedLines(ctx, cueText, style, W, H) : [];
      this.overlayCue = { rest, box, lines };
      // Only the cue's text changed (a key typed into it): everything is drawn again inside the
      // reach of its old and new caption alone, or of the lines that changed when the block kept
      // its box. The engine then paints that part of the stage, not all of it (a whole stage a
      // key cost the frame about 5 ms, a caption of ten lines about as much).
      let only: Box | null = null;
      if (last && last.rest === rest && last.box && box) {
        // A shadow or a background would be cut between lines: those are drawn again whole, as
        // is a block that moved or changed its lines.
        // So are lines whose glyphs reach into each other (accents and descenders set close).
        const touching = (ls: readonly PlacedLine[]) => ls.some((l, i) => i > 0 && meets(ls[i - 1].ink, l.ink));
        if (style.shadow?.on || style.bg?.on || !sameBox(last.box, box) || last.lines.length !== lines.length || touching(lines) || touching(last.lines)) {
          only = unite(last.box, box);
        } else if (active.length) {
          only = changedRows(last.lines, lines, box);
        } else {
          const block = measureTextBox(ctx, cueText, style, W, H);
          const r = window.devicePixelRatio || 1;
          const pad = Math.max(4 * r, 0.25 * fontPx(style, H));
          const frame = { x: block.x - pad, y: block.y - pad, w: block.w + 2 * pad, h: block.h + 2 * pad };
          only = changedInk(last.lines, lines, box, frame, 8 * r + 2);
        }
        // Nothing that shows changed (a space typed at a line's end).
        if (!only) return;
      }
      ctx.save();
      if (only) {
        ctx.beginPath();
        ctx.rect(only.x, only.y, only.w, only.h);
        ctx.clip();
      }
      drawCaptions(ctx, d, W, H, t, only ?? undefined);
      if (sel && !fs) drawSelectionFrame(ctx, d, sel, W, H, t, only ?? undefined);
      ctx.restore();
    });
  }

  /** The captions at the current time on a new w × h canvas, without the selection frame. */
  overlaySnapshot(w: number, h: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (ctx) drawCaptions(ctx, this.draft, w, h, this.time);
    return canvas;
  }
}

/** The one preview of the open draft. */
export const player = new Player();
