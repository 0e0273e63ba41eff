// The canvas timeline of the editor page: rows of text items, cues, visual and audio clips under
// a time ruler, with track headers, playhead, snapping guide and scroll bar. It reads the draft
// from the store and the position from the player, and changes the draft only through the edit
// operations. Pointer input and the inline cue editor live here too; the tablet layout swaps
// the header column and scroll bar for a fixed centre playhead and trim handles.
import { draftDuration } from "../model/draft";
import { store } from "../model/store";
import type { Cue, Draft, Selection, SelectionKind } from "../model/types";
import { setCueText } from "../edits/cues";
import { moveItem, setVolume, trimItem } from "../edits/items";
import { dragKey, volumeKey } from "../edits/keys";
import { TRACK_NAMES, isLocked, lockedMessage, toggleTrack } from "../edits/tracks";
import { player } from "../playback/player";
import { Latest } from "../shell/current";
import { cueEditKeys, isImeKey, refill } from "./cuelist";
import { paintHeaders, paintOverlay, paintStatic, type Scene } from "./draw";
import {
  CUE_ROW_H,
  HEADER_W,
  PROOF_ZOOM,
  RULER_H,
  TABLET_CUE_ROW_H,
  VOLUME_PX,
  clamp,
  clampScroll,
  fitZoom,
  layoutRows,
  scrollBar,
  scrollFromThumb,
  tToX,
  textLanes,
  visibleSpan,
  xToT,
  zoomAround,
  zoomAtFrac,
  zoomFrac,
  zoomRange,
  type Row,
} from "./geometry";
import {
  dropTargetAt,
  handleHit,
  headerHit,
  hit,
  snapCandidates,
  snapMove,
  snapTo,
  volumeHit,
  type Edge,
  type HeaderHit,
  type HitView,
  type SnapResult,
} from "./hit";
import type { PlayerPort, TimelineHooks } from "./ports";
import { Waveforms, type WaveHost } from "./waveform";

const MOVE_SLOP = { mouse: 3, touch: 10 };
const PAN_SLOP = 10;
const DOUBLE_TAP_MS = 400;
const DOUBLE_TAP_PX = 30;
const EDITOR_MIN_W = 240;
/** While keys keep coming, the timeline's block follows the text once they pause this long… */
export const TYPING_PAUSE_MS = 150;
/** …or at the latest this long after the first key it held back. */
export const TYPING_MAX_WAIT_MS = 1000;

export type Drag =
  | { mode: "scrub" }
  | { mode: "scrollbar"; grab: number }
  | { mode: "volume"; sel: Selection; key: string; bottom: number }
  | { mode: "trim"; sel: Selection; edge: Edge; key: string; off: number }
  | { mode: "move"; sel: Selection; offset: number; key: string; moved: boolean; downX: number; touch: boolean }
  | { mode: "pan"; downX: number; downY: number; lastX: number; moved: boolean }
  | { mode: "pinch" }
  | { mode: "ipadpan"; downX: number; t0: number; hit: Selection | null; moved: boolean };

function headerTip(d: Draft, h: HeaderHit): string {
  if (h.type === "cover") return "封面（点一下设置）";
  const k = h.kind;
  switch (h.icon) {
    case "lock":
      return d.trackLock[k] ? "解锁轨道" : "锁定轨道（锁住后片段不能选中和修改）";
    case "eye":
      return k !== "audio" && d.trackHide[k] ? "显示轨道" : "隐藏轨道（预览和导出都不显示）";
    case "mute":
      return (k === "visual" || k === "audio") && d.trackMute[k] ? "取消静音" : "整条轨道静音";
    case "solo":
      return (k === "visual" || k === "audio") && d.trackSolo[k] ? "取消单独播放" : "单独播放：只听这条轨道";
  }
}

/** Start and end of an item of the draft. */
function spanOf(d: Draft, sel: Selection): { start: number; end: number } | null {
  if (sel.kind === "cue") {
    const c = d.cues.find((x) => x.id === sel.id);
    return c ? { start: c.start, end: c.end } : null;
  }
  const list = sel.kind === "text" ? d.texts : d[sel.kind];
  const it = list.find((x) => x.id === sel.id);
  return it ? { start: it.start, end: it.start + it.duration } : null;
}

export class Timeline {
  canvas: HTMLCanvasElement | null = null;
  hooks: TimelineHooks = { getSelection: () => null, select: () => {}, status: () => {}, editCover: () => {} };
  pxPerSec = 10;
  scroll = 0;
  rows: Row[] = [];
  textLanes: Map<string, number> = new Map();
  fitted = false;
  pending = false;
  /** The pending draw waits until just after the next frame (drawAfterFrame). */
  private afterFrame = false;
  /** Draws made so far. */
  private draws = 0;
  /** The draw held back for typed text (followTyping), and since when. */
  private typingTimer: ReturnType<typeof setTimeout> | undefined;
  private typingSince = 0;
  guideT: number | null = null;
  coverImg: HTMLImageElement | null = null;
  onZoom: ((frac: number) => void) | null = null;
  hideKinds = new Set<SelectionKind>();
  ipadMode = false;
  headerW = HEADER_W;
  cueRowH = CUE_ROW_H;

  drag: Drag | null = null;
  dragSeq = 0;
  edgePx = 6;
  editor: HTMLInputElement | null = null;
  editingId = "";
  composing = false;
  touches = new Map<number, { x: number; y: number }>();
  pinch: { dist: number; midX: number } | null = null;
  lastTap: { at: number; id: string; x: number } | null = null;

  readonly waves: Waveforms;
  /** Materials whose file is not on this computer, as the materials panel last found them. */
  private missing: ReadonlySet<string> = new Set();
  /** CSS size of the canvas at the last draw. */
  w = 0;
  h = 0;
  /** Pictures of the cover box: only the one set last is shown, whichever decodes first. */
  private readonly coverLoads = new Latest();
  /**
   * Raised when the picture drawn in the cover box changes (a new one has loaded, or it went):
   * the layers drawn with the old one are stale only then, not when a load merely starts.
   */
  private coverShown = 0;
  /**
   * The static layer (everything but playhead, guide and scroll bar) and what it was drawn
   * from: while only the playhead moves, a frame is one copy of it.
   */
  private layer: HTMLCanvasElement | null = null;
  private layerKey = "";
  /** The static view drawn last, straight onto the canvas or into the layer. */
  private shownKey = "";
  /** The header column, which changes with the rows and the track switches only. */
  private headers: HTMLCanvasElement | null = null;
  private headersKey = "";
  /** Raised by every draft change and every picture or waveform that arrives. */
  private revision = 0;

  constructor(readonly pl: PlayerPort = player) {
    const host: WaveHost = {
      xToT: (x) => this.xToT(x),
      tToX: (t) => this.tToX(t),
      cssWidth: () => this.w,
      pixelRatio: () => this.pixelRatio(),
      request: () => {
        this.revision++;
        this.request();
      },
    };
    this.waves = new Waveforms(host);
    store.on(() => this.revision++);
  }

  pixelRatio(): number {
    return window.devicePixelRatio || 1;
  }

  xToT(x: number): number {
    return xToT(this, x);
  }
  tToX(t: number): number {
    return tToX(this, t);
  }

  get guide(): number | null {
    return this.guideT;
  }

  attach(canvas: HTMLCanvasElement, hooks: TimelineHooks): void {
    this.canvas = canvas;
    this.hooks = hooks;
    this.createEditor();
    const box = canvas.parentElement;
    if (box && typeof ResizeObserver !== "undefined") new ResizeObserver(() => this.request()).observe(box);
    canvas.addEventListener("pointerdown", (e) => this.onPointerDown(e));
    canvas.addEventListener("pointermove", (e) => this.onPointerMove(e));
    canvas.addEventListener("pointerup", (e) => this.onPointerUp(e, false));
    canvas.addEventListener("pointercancel", (e) => this.onPointerUp(e, true));
    canvas.addEventListener("dblclick", (e) => this.onDoubleClick(e));
    // Not passive: the page itself must not scroll or zoom under the timeline.
    canvas.addEventListener("wheel", (e) => this.onWheel(e), { passive: false });
    this.pl.onTime((t) => {
      if (this.pl.playing) this.follow(t);
      this.request();
    });
    this.measure();
    this.request();
  }

  request(): void {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame((ts) => {
      if (!this.pending) return;
      if (!this.afterFrame) {
        if (this.hooks.viewsDue?.(ts)) {
          // Drawn by the views later in this frame; should they not come, just after it.
          const drawn = this.draws;
          setTimeout(() => {
            if (this.draws === drawn) this.flush();
          }, 0);
          return;
        }
        this.draw();
        return;
      }
      // Held until then: the frame's later callbacks must not draw it either.
      setTimeout(() => {
        this.afterFrame = false;
        this.flush();
      }, 0);
    });
  }

  /**
   * Lets the next frame go without the draw that was asked for, which follows just after it:
   * that frame then shows the rest of the page without waiting for this canvas.
   */
  drawAfterFrame(): void {
    if (this.pending) this.afterFrame = true;
  }

  /**
   * The draw typed text asks for: the cue's block shows it once keys pause, or at the latest a
   * second after the first key held back, just after a frame. Drawn with every key, the
   * timeline took 4–10 ms of each key's 35 ms while the row and the stage show the key at once.
   * Any other draw meanwhile shows the text with the rest.
   */
  followTyping(): void {
    const now = performance.now();
    if (this.typingTimer === undefined) this.typingSince = now;
    else clearTimeout(this.typingTimer);
    const wait = Math.max(0, Math.min(TYPING_PAUSE_MS, this.typingSince + TYPING_MAX_WAIT_MS - now));
    this.typingTimer = setTimeout(() => {
      this.typingTimer = undefined;
      this.request();
      this.drawAfterFrame();
    }, wait);
  }

  /**
   * Draws now what was asked for, in place of the frame it asked for: a caller inside a frame's
   * callback would otherwise have it shown a frame later (frames asked for during a frame run
   * in the next). A draw left for after the frame (drawAfterFrame) stays there.
   */
  flush(): void {
    if (this.pending && !this.afterFrame) this.draw();
  }

  reset(): void {
    this.waves.reset();
    this.closeEditor();
    this.fitted = false;
    this.scroll = 0;
    this.request();
  }

  setIpadMode(): void {
    this.ipadMode = true;
    this.headerW = 0;
    this.cueRowH = TABLET_CUE_ROW_H;
    this.hideKinds = new Set(["text", "visual"]);
    this.request();
  }

  // Waveforms, for the editor page and the self-tests.
  hasWave(id: string): boolean {
    return this.waves.hasWave(id);
  }
  reloadWaves(): void {
    this.waves.reloadWaves();
  }

  /** Which materials' files are gone; their clips are drawn as missing from the next frame. */
  setMissing(ids: Iterable<string>): void {
    const next = new Set(ids);
    if (next.size === this.missing.size && [...next].every((id) => this.missing.has(id))) return;
    this.missing = next;
    this.revision++;
    this.request();
  }

  /** Reads the container's CSS size. */
  measure(): void {
    const box = this.canvas?.parentElement;
    if (!box) return;
    this.w = box.clientWidth;
    this.h = box.clientHeight;
  }

  private get draft(): Draft {
    return store.draft;
  }

  private duration(): number {
    return draftDuration(this.draft);
  }

  private visible(): number {
    return visibleSpan(this.w, this);
  }

  layout(): void {
    const { lanes, count } = textLanes(this.draft.texts);
    this.textLanes = lanes;
    this.rows = layoutRows({ laneCount: count, hideKinds: this.hideKinds, cueRowH: this.cueRowH, canvasH: this.h });
  }

  draw(): void {
    this.draws++;
    this.pending = false;
    if (this.typingTimer !== undefined) {
      clearTimeout(this.typingTimer);
      this.typingTimer = undefined;
    }
    this.afterFrame = false;
    const canvas = this.canvas;
    if (!canvas) return;
    this.measure();
    const { w, h } = this;
    const r = window.devicePixelRatio || 1;
    const pw = Math.round(w * r);
    const ph = Math.round(h * r);
    if (canvas.width !== pw || canvas.height !== ph) {
      canvas.width = pw;
      canvas.height = ph;
    }
    canvas.style.width = w + "px";
    canvas.style.height = h + "px";
    if (!this.fitted && this.duration() > 0 && w > this.headerW) this.zoomToFit();
    if (this.ipadMode) this.scroll = this.pl.time - w / 2 / this.pxPerSec;
    this.layout();
    const ctx = canvas.getContext("2d");
    // A hidden editor page leaves the canvas without pixels, and a copy from an empty surface throws.
    if (ctx && pw > 0 && ph > 0) this.paint(ctx, pw, ph, r);
    this.onZoom?.(this.zoomFrac());
    if (this.editingId) this.placeEditor();
  }

  private paint(ctx: CanvasRenderingContext2D, pw: number, ph: number, r: number): void {
    const sel = this.hooks.getSelection();
    const key = [pw, ph, r, this.pxPerSec, this.scroll, this.headerW, this.cueRowH, this.ipadMode, [...this.hideKinds].join(), sel?.kind, sel?.id, this.coverShown, this.revision].join("|");
    const scene: Scene = {
      ctx,
      w: this.w,
      h: this.h,
      r,
      pxPerSec: this.pxPerSec,
      scroll: this.scroll,
      headerW: this.headerW,
      draft: this.draft,
      rows: this.rows,
      lanes: this.textLanes,
      sel,
      ipad: this.ipadMode,
      playhead: this.pl.time,
      guideT: this.guideT,
      coverImg: this.coverImg,
      decor: this.waves,
      missing: this.missing,
      duration: this.duration(),
    };
    const layer = (this.layer ??= document.createElement("canvas"));
    const lctx = layer.getContext("2d");
    if (!lctx || (key !== this.layerKey && key !== this.shownKey)) {
      // A new view (or no second surface): drawn straight onto the canvas, sparing a copy of
      // the whole canvas. The layer is painted once a frame shows the same view again, as
      // while playing, when only the playhead moves.
      ctx.setTransform(r, 0, 0, r, 0, 0);
      paintStatic(lctx ? { ...scene, headerImage: this.headerImage(scene, ph) } : scene);
      paintOverlay(scene);
      this.shownKey = key;
      return;
    }
    if (key !== this.layerKey) {
      if (layer.width !== pw || layer.height !== ph) {
        layer.width = pw;
        layer.height = ph;
      }
      lctx.setTransform(r, 0, 0, r, 0, 0);
      paintStatic({ ...scene, ctx: lctx, headerImage: this.headerImage(scene, ph) });
      this.layerKey = key;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(layer, 0, 0);
    ctx.setTransform(r, 0, 0, r, 0, 0);
    paintOverlay(scene);
  }

  private headerImage(scene: Scene, ph: number): HTMLCanvasElement | null {
    if (this.ipadMode) return null;
    const d = scene.draft;
    const key = [
      ph,
      scene.r,
      this.headerW,
      this.rows.map((row) => `${row.kind}${row.y}/${row.h}`).join(),
      JSON.stringify([d.trackLock, d.trackHide, d.trackMute, d.trackSolo]),
      this.coverShown,
    ].join("|");
    const img = (this.headers ??= document.createElement("canvas"));
    const hctx = img.getContext("2d");
    if (!hctx) return null;
    if (key !== this.headersKey) {
      img.width = Math.ceil(this.headerW * scene.r);
      img.height = ph;
      hctx.setTransform(scene.r, 0, 0, scene.r, 0, 0);
      paintHeaders({ ...scene, ctx: hctx });
      this.headersKey = key;
    }
    return img;
  }

  // Zoom and scrolling

  zoom(factor: number, anchorX = this.w / 2): void {
    const z = zoomAround(this, factor, anchorX);
    this.pxPerSec = z.pxPerSec;
    this.scroll = z.scroll;
    this.request();
  }

  zoomToFit(): void {
    if (this.ipadMode) {
      this.zoomForProofread();
      return;
    }
    const fit = fitZoom(this.w, this.headerW, this.duration());
    if (fit === null) return;
    this.pxPerSec = fit;
    this.scroll = 0;
    this.fitted = true;
    this.request();
  }

  zoomForProofread(): void {
    this.pxPerSec = PROOF_ZOOM;
    this.fitted = true;
    if (!this.ipadMode) this.scroll = Math.max(0, this.pl.time - (0.2 * Math.max(0, this.w - this.headerW)) / PROOF_ZOOM);
    this.request();
  }

  zoomRange(): [number, number] {
    return zoomRange(this.w, this.headerW, this.duration());
  }

  zoomFrac(): number {
    return zoomFrac(this.pxPerSec, this.zoomRange());
  }

  setZoomFrac(f: number): void {
    const target = zoomAtFrac(f, this.zoomRange());
    const anchor = clamp(this.tToX(this.pl.time), this.headerW, this.w);
    this.zoom(target / this.pxPerSec, anchor);
  }

  reveal(t: number): void {
    if (!this.ipadMode) {
      const x = this.tToX(t);
      if (x < this.headerW || x >= this.w - 40) this.scroll = Math.max(0, t - (0.2 * (this.w - this.headerW)) / this.pxPerSec);
    }
    this.request();
  }

  follow(t: number): void {
    if (this.ipadMode) return;
    const x = this.tToX(t);
    const lane = this.w - this.headerW;
    if (x > this.headerW + 0.9 * lane || x < this.headerW) this.scroll = Math.max(0, t - (0.1 * lane) / this.pxPerSec);
  }

  private boundScroll(): void {
    if (!this.ipadMode) this.scroll = clampScroll(this.scroll, this.duration(), this.visible());
  }

  setCover(url: string | null): void {
    const ticket = this.coverLoads.start();
    const show = (img: HTMLImageElement | null) => {
      if (!ticket.current()) return;
      this.coverImg = img;
      this.coverShown++;
      this.request();
    };
    if (!url) {
      show(null);
      return;
    }
    const img = new Image();
    img.src = url;
    // Decoded off the page's thread first: drawing a frame-sized picture the engine has not yet
    // decoded decodes it on the spot, a long frame.
    img.decode().then(
      () => show(img),
      () => show(null),
    );
  }

  /** Window rectangle of a clip or text item (cues give null). */
  clipClientRect(sel: Selection): { left: number; right: number; midY: number } | null {
    if (!this.canvas || sel.kind === "cue") return null;
    const span = spanOf(this.draft, sel);
    const lane = sel.kind === "text" ? this.textLanes.get(sel.id) : undefined;
    const row = this.rows.find((r) => r.kind === sel.kind && (sel.kind !== "text" || r.lane === lane));
    if (!span || !row) return null;
    const rect = this.canvas.getBoundingClientRect();
    return {
      left: rect.left + Math.max(this.headerW, this.tToX(span.start)),
      right: rect.left + Math.min(this.w, this.tToX(span.end)),
      midY: rect.top + row.y + row.h / 2,
    };
  }

  // Hit-testing

  private hitView(edgePx = this.edgePx): HitView {
    return {
      draft: this.draft,
      rows: this.rows,
      textLanes: this.textLanes,
      pxPerSec: this.pxPerSec,
      scroll: this.scroll,
      headerW: this.headerW,
      edgePx,
      locked: isLocked,
    };
  }

  dropTarget(clientX: number, clientY: number): { kind: SelectionKind; t: number } | null {
    if (!this.canvas) return null;
    const rect = this.canvas.getBoundingClientRect();
    const x = clientX - rect.left;
    const y = clientY - rect.top;
    if (x < 0 || y < 0 || x >= rect.width || y >= rect.height) return null;
    return dropTargetAt(this, x, y);
  }

  snap(t: number, id: string): SnapResult {
    return snapTo(t, snapCandidates(this.draft, this.pl.time, id), this.pxPerSec);
  }

  private point(e: MouseEvent): { x: number; y: number } {
    const rect = this.canvas!.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  }

  // Pointer input

  onPointerDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const { x, y } = this.point(e);
    const touch = e.pointerType === "touch";
    if (touch) this.touches.set(e.pointerId, { x, y });
    if (this.touches.size >= 2) {
      const [a, b] = [...this.touches.values()];
      this.drag = { mode: "pinch" };
      this.pinch = { dist: Math.max(1, Math.hypot(a.x - b.x, a.y - b.y)), midX: (a.x + b.x) / 2 };
      store.breakCoalesce();
      this.guideT = null;
      return;
    }
    this.edgePx = this.ipadMode ? -1 : touch ? 14 : 6;
    this.closeEditor();
    if (this.ipadMode) {
      this.capture(e);
      this.tabletDown(x, y);
      return;
    }
    const head = headerHit(this, x, y);
    if (head) {
      this.headerClick(head);
      return;
    }
    if (x < this.headerW) return;
    this.capture(e);
    const bar = scrollBar(this.w, this.h, this, this.duration());
    if (bar && y >= bar.trackY) {
      const onThumb = x >= bar.thumbX && x < bar.thumbX + bar.thumbW;
      const grab = onThumb ? x - bar.thumbX : bar.thumbW / 2;
      this.drag = { mode: "scrollbar", grab };
      this.scroll = scrollFromThumb(bar, x, grab, this.headerW);
      this.request();
      return;
    }
    const v = this.hitView();
    if (y > RULER_H) {
      const vol = volumeHit(v, x, y);
      if (vol) {
        this.hooks.select(vol.sel);
        this.drag = { mode: "volume", sel: vol.sel, key: volumeKey(++this.dragSeq), bottom: vol.row.y + vol.row.h };
        this.request();
        return;
      }
      const h = hit(v, x, y);
      if (h) {
        this.hooks.select(h.sel);
        const key = dragKey(++this.dragSeq);
        if (h.edge) {
          this.drag = { mode: "trim", sel: h.sel, edge: h.edge, key, off: 0 };
        } else {
          const span = spanOf(this.draft, h.sel)!;
          this.drag = { mode: "move", sel: h.sel, offset: this.xToT(x) - span.start, key, moved: false, downX: x, touch };
        }
        this.request();
        return;
      }
      if (touch) {
        this.drag = { mode: "pan", downX: x, downY: y, lastX: x, moved: false };
        return;
      }
      this.hooks.select(null);
    }
    this.drag = { mode: "scrub" };
    void this.pl.seek(this.xToT(x));
    this.request();
  }

  private tabletDown(x: number, y: number): void {
    const sel = this.hooks.getSelection();
    const span = sel && spanOf(this.draft, sel);
    const v = this.hitView();
    if (sel && span) {
      const edge = handleHit(v, sel, span.start, span.end, x, y);
      if (edge) {
        const off = (edge === "start" ? span.start : span.end) - this.xToT(x);
        this.drag = { mode: "trim", sel, edge, key: dragKey(++this.dragSeq), off };
        return;
      }
    }
    const under = y > RULER_H ? hit(v, x, y) : null;
    this.drag = { mode: "ipadpan", downX: x, t0: this.pl.time, hit: under ? under.sel : null, moved: false };
  }

  private capture(e: PointerEvent): void {
    try {
      this.canvas?.setPointerCapture(e.pointerId);
    } catch {
      // A platform that refuses capture still gets the moves over the canvas.
    }
  }

  private headerClick(h: HeaderHit): void {
    if (h.type === "cover") {
      this.hooks.editCover();
      return;
    }
    const { icon, kind } = h;
    toggleTrack(kind, icon);
    const sel = this.hooks.getSelection();
    if (icon === "lock" && sel && sel.kind === kind && this.draft.trackLock[kind]) this.hooks.select(null);
    this.pl.refresh();
    this.request();
  }

  onPointerMove(e: PointerEvent): void {
    if (!this.canvas) return;
    const { x, y } = this.point(e);
    if (this.touches.has(e.pointerId)) this.touches.set(e.pointerId, { x, y });
    const drag = this.drag;
    if (!drag) {
      if (!this.ipadMode) this.hover(x, y);
      return;
    }
    switch (drag.mode) {
      case "pinch": {
        if (this.touches.size < 2 || !this.pinch) return;
        const [a, b] = [...this.touches.values()];
        const dist = Math.max(1, Math.hypot(a.x - b.x, a.y - b.y));
        const midX = (a.x + b.x) / 2;
        this.zoom(dist / this.pinch.dist, midX);
        this.scroll += (this.pinch.midX - midX) / this.pxPerSec;
        this.boundScroll();
        this.pinch = { dist, midX };
        break;
      }
      case "pan": {
        if (!drag.moved && Math.abs(x - drag.downX) < PAN_SLOP && Math.abs(y - drag.downY) < PAN_SLOP) return;
        drag.moved = true;
        this.scroll -= (x - drag.lastX) / this.pxPerSec;
        drag.lastX = x;
        this.boundScroll();
        break;
      }
      case "ipadpan": {
        if (!drag.moved && Math.abs(x - drag.downX) < PAN_SLOP) return;
        if (!drag.moved) {
          drag.moved = true;
          if (this.pl.playing) this.pl.pause();
        }
        void this.pl.seek(clamp(drag.t0 - (x - drag.downX) / this.pxPerSec, 0, this.duration()));
        break;
      }
      case "volume": {
        setVolume(drag.sel, (drag.bottom - y) / VOLUME_PX, drag.key);
        this.pl.refresh();
        break;
      }
      case "scrollbar": {
        const bar = scrollBar(this.w, this.h, this, this.duration());
        if (bar) this.scroll = scrollFromThumb(bar, x, drag.grab, this.headerW);
        break;
      }
      case "scrub":
        void this.pl.seek(Math.max(0, this.xToT(x)));
        break;
      case "trim": {
        const at = this.xToT(x);
        const target = at + drag.off;
        const t = drag.sel.kind === "cue" ? target : this.snap(target, drag.sel.id).t;
        this.guideT = t !== at ? t : null;
        trimItem(drag.sel, drag.edge, t, drag.key);
        this.pl.refresh();
        break;
      }
      case "move": {
        if (!drag.moved && Math.abs(x - drag.downX) < (drag.touch ? MOVE_SLOP.touch : MOVE_SLOP.mouse)) return;
        drag.moved = true;
        this.canvas.style.cursor = "grabbing";
        let start = this.xToT(x) - drag.offset;
        if (drag.sel.kind !== "cue") {
          const span = spanOf(this.draft, drag.sel);
          if (span) {
            const m = snapMove(start, span.end - span.start, (t) => this.snap(t, drag.sel.id));
            start = m.start;
            this.guideT = m.guide;
          }
        }
        moveItem(drag.sel, start, drag.key);
        this.pl.refresh();
        break;
      }
    }
    this.request();
  }

  private hover(x: number, y: number): void {
    const canvas = this.canvas!;
    let cursor = "default";
    let tip = "";
    const head = x < this.headerW ? headerHit(this, x, y) : null;
    if (x < this.headerW) {
      if (head) {
        cursor = "pointer";
        tip = headerTip(this.draft, head);
      } else {
        const row = this.rows.find((r) => y >= r.y && y < r.y + r.h);
        if (row) tip = TRACK_NAMES[row.kind];
      }
    } else {
      // Only a mouse hovers.
      const v = this.hitView(6);
      if (y > RULER_H && volumeHit(v, x, y)) {
        cursor = "ns-resize";
        tip = "上下拖动调音量";
      } else {
        const h = hit(v, x, y);
        if (h) cursor = h.edge ? "ew-resize" : "grab";
      }
    }
    if (canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
    if (canvas.title !== tip) canvas.title = tip;
  }

  onPointerUp(e: PointerEvent, cancelled: boolean): void {
    if (!this.canvas) return;
    const { x } = this.point(e);
    this.touches.delete(e.pointerId);
    const drag = this.drag;
    if (drag?.mode === "pinch") {
      this.pinch = null;
      if (this.touches.size > 0) return;
    } else if (drag && !cancelled) {
      this.tap(drag, x, e.pointerType === "touch");
    }
    this.drag = null;
    this.guideT = null;
    store.breakCoalesce();
    this.canvas.style.cursor = "default";
    this.request();
  }

  /** What a press that never moved means on release. */
  private tap(drag: Drag, x: number, touch: boolean): void {
    if (drag.mode === "pan" && !drag.moved) {
      this.hooks.select(null);
      void this.pl.seek(this.xToT(x));
      return;
    }
    if (drag.mode === "ipadpan" && !drag.moved) {
      this.hooks.select(drag.hit);
      if (drag.hit?.kind === "cue") this.cueTap(drag.hit.id, x);
      return;
    }
    if (drag.mode === "move" && !drag.moved && drag.sel.kind === "cue") {
      void this.pl.seek(this.xToT(x));
      if (touch) this.cueTap(drag.sel.id, x);
    }
  }

  /** A second tap on the same cue soon and near enough opens its text. */
  private cueTap(id: string, x: number): void {
    const now = performance.now();
    const last = this.lastTap;
    if (last && last.id === id && now - last.at < DOUBLE_TAP_MS && Math.abs(x - last.x) < DOUBLE_TAP_PX) {
      this.lastTap = null;
      store.breakCoalesce();
      if (this.hooks.editCueText) this.hooks.editCueText(id);
      else this.editCue(id);
      return;
    }
    this.lastTap = { at: now, id, x };
  }

  onDoubleClick(e: MouseEvent): void {
    const { x, y } = this.point(e);
    const h = hit(this.hitView(), x, y);
    if (h?.sel.kind === "cue") this.editCue(h.sel.id);
  }

  onWheel(e: WheelEvent): void {
    e.preventDefault();
    const { x } = this.point(e);
    // Line and page deltas (some mice) count as the pixels they stand for.
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? this.w : 1;
    if (e.ctrlKey || e.metaKey) {
      this.zoom(Math.exp(-0.01 * e.deltaY * unit), x);
      return;
    }
    const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    this.scroll += (delta * unit) / this.pxPerSec;
    this.boundScroll();
    this.request();
  }

  // Inline cue editor

  private createEditor(): void {
    const input = document.createElement("input");
    input.className = "tl-editor";
    input.spellcheck = false;
    input.hidden = true;
    this.canvas?.parentElement?.append(input);
    this.editor = input;
    input.addEventListener("compositionstart", () => (this.composing = true));
    const typed = () => {
      const id = this.editingId;
      if (id && setCueText(id, input.value)) this.hooks.typed?.(id);
    };
    input.addEventListener("compositionend", () => {
      this.composing = false;
      typed();
    });
    input.addEventListener("input", () => {
      if (!this.composing) typed();
    });
    input.addEventListener("keydown", (e) => {
      if (this.composing || isImeKey(e) || !this.editingId) return;
      cueEditKeys(
        e,
        this.editingId,
        input,
        { open: (id, caret) => this.editCue(id, caret), close: () => this.closeEditor(), status: (t) => this.hooks.status(t) },
        this.pl,
      );
    });
    input.addEventListener("blur", () => {
      setTimeout(() => {
        if (document.activeElement !== input) this.closeEditor();
      }, 0);
    });
  }

  isEditing(): boolean {
    return this.editingId !== "";
  }

  editCue(id: string, caret?: number): void {
    const cue = this.draft.cues.find((c) => c.id === id);
    const input = this.editor;
    if (!cue || !input) return;
    if (isLocked("cue")) {
      this.hooks.status(lockedMessage("cue"));
      return;
    }
    this.measure();
    if (this.pxPerSec < PROOF_ZOOM / 4) this.pxPerSec = PROOF_ZOOM;
    this.reveal(cue.start);
    if (!this.ipadMode && this.tToX(cue.end) > this.w) {
      this.scroll = Math.max(0, cue.start - (0.2 * (this.w - this.headerW)) / this.pxPerSec);
    }
    store.breakCoalesce();
    this.editingId = id;
    this.hooks.select({ kind: "cue", id });
    input.value = cue.text;
    input.hidden = false;
    this.layout();
    this.placeEditor();
    input.focus({ preventScroll: true });
    const at = caret ?? input.value.length;
    input.setSelectionRange(at, at);
    this.request();
  }

  placeEditor(): void {
    const input = this.editor;
    const cue = this.draft.cues.find((c) => c.id === this.editingId);
    const row = this.rows.find((r) => r.kind === "cue");
    if (!input || !cue || !row) {
      this.closeEditor();
      return;
    }
    let left = Math.max(this.headerW, this.tToX(cue.start));
    const width = Math.max(EDITOR_MIN_W, this.tToX(cue.end) - left);
    if (left + width > this.w) left = Math.max(this.headerW, this.w - width);
    const s = input.style;
    s.left = left + "px";
    s.top = row.y + "px";
    s.height = row.h + "px";
    s.width = Math.min(width, this.w - this.headerW) + "px";
  }

  closeEditor(): void {
    if (!this.editingId) return;
    this.editingId = "";
    const input = this.editor;
    if (input) {
      input.hidden = true;
      if (document.activeElement === input) input.blur();
    }
    store.breakCoalesce();
    this.request();
  }

  /** After a structural change: the cue may be gone, or its text may come from an undo. */
  syncEditor(): void {
    if (!this.editingId || !this.editor) return;
    const cue: Cue | undefined = this.draft.cues.find((c) => c.id === this.editingId);
    if (!cue) {
      this.closeEditor();
      return;
    }
    // An input method's unfinished text stays; otherwise the draft's text, caret kept.
    if (this.editor.value !== cue.text && !this.composing) refill(this.editor, cue.text);
    this.placeEditor();
  }
}

export const timeline = new Timeline();

