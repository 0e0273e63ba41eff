// Painting of the timeline: ruler, lanes, item blocks with their label pills, waveforms and
// volume lines, track headers with their icons and the cover box, veils, playhead, snapping guide
// and scroll bar. Everything is a function of an explicit scene; nothing here keeps state but a
// cache of label widths.
import { formatTime, isTrackSilent } from "../model/draft";
import type { Clip, Draft, Material, Selection, SelectionKind } from "../model/types";
import {
  COVER,
  ICON_AREA_W,
  ICON_X,
  RULER_H,
  SCROLLBAR_H,
  TRACK_ICONS,
  VOLUME_PX,
  rulerLabel,
  rulerStep,
  rulerTicks,
  scrollBar,
  tToX,
  xToT,
  type IconKind,
  type Row,
  type View,
} from "./geometry";
import { HANDLE_W, hasVolumeLine } from "./hit";
import type { Rect } from "./waveform";

export const FONT = "10px -apple-system, 'PingFang SC', 'Microsoft YaHei', sans-serif";

/** The name shown on a clip whose material or its file is gone. */
export const MISSING_LABEL = "（素材丢失）";

const C = {
  bg: "#262626",
  divider: "#141414",
  rowHeader: "#2a2a2a",
  lane: "#292929",
  rulerLabel: "#6c6c6c",
  major: "#727272",
  minor: "#404040",
  text: "#9d4937",
  tabletCue: "#ad6f39",
  visual: "#004d52",
  audio: "#0f3058",
  label: "#e0e0e0",
  pill: "rgba(255,255,255,0.1)",
  white: "#ffffff",
  volume: "rgba(255,255,255,0.28)",
  veil: "rgba(20,20,20,0.45)",
  hatch: "rgba(255,255,255,0.07)",
  guide: "#f5c518",
  thumb: "#555",
  trackIcon: "#808080",
  iconOff: "#fafafa",
  lockOn: "#19c3d1",
  eyeHidden: "#888",
  muteOn: "#e0605a",
  solo: "#e2e2e2",
  soloOn: "#19c3d1",
  grip: "#b5b5b5",
} as const;

/** What the waveform and filmstrip drawing needs; the timeline's Waveforms serve it. */
export interface Decor {
  drawWave(ctx: CanvasRenderingContext2D, id: string, clipStart: number, clipIn: number, rect: Rect, muted: boolean): void;
  drawFilmstrip(ctx: CanvasRenderingContext2D, id: string, path: string, clipStart: number, rect: Rect): void;
}

export interface Scene extends View {
  ctx: CanvasRenderingContext2D;
  /** CSS size and device pixel ratio. */
  w: number;
  h: number;
  r: number;
  draft: Draft;
  rows: readonly Row[];
  lanes: ReadonlyMap<string, number>;
  sel: Selection | null;
  ipad: boolean;
  playhead: number;
  guideT: number | null;
  coverImg: HTMLImageElement | null;
  decor: Decor;
  /** Materials whose file is not on this computer: their clips show no picture or sound. */
  missing: ReadonlySet<string>;
  duration: number;
  /** The header column already drawn at this size, when the caller keeps one. */
  headerImage?: CanvasImageSource | null;
}

// Label widths: measuring text is the dearest part of a label, and the same texts come back
// every frame.
const widths = new Map<string, number>();
function textWidth(ctx: CanvasRenderingContext2D, text: string): number {
  let w = widths.get(text);
  if (w === undefined) {
    if (widths.size > 20000) widths.clear();
    w = ctx.measureText(text).width;
    widths.set(text, w);
  }
  return w;
}

/** x snapped to the middle of a device pixel column. */
const snapX = (x: number, r: number) => (Math.floor(x * r) + 0.5) / r;

function laneLeft(s: Scene): number {
  return s.ipad ? Math.max(0, tToX(s, 0)) : s.headerW;
}

/**
 * Everything that stays put while only the playhead moves: background, ruler, lanes, rows and
 * the header column (or the tablet's trim handles).
 */
export function paintStatic(s: Scene): void {
  const { ctx, w, h } = s;
  ctx.fillStyle = C.bg;
  ctx.fillRect(0, 0, w, h);
  ctx.font = FONT;
  ctx.textBaseline = "middle";
  drawRuler(s);
  const left = laneLeft(s);
  ctx.fillStyle = C.lane;
  for (const row of s.rows) if (w > left) ctx.fillRect(left, row.y - 1, w - left, row.h + 2);
  for (const row of s.rows) {
    // One row that fails to draw must not blank the others.
    try {
      drawRow(s, row);
    } catch (e) {
      console.error("timeline row", row.kind, e);
    }
  }
  if (s.ipad) drawHandles(s);
  else if (s.headerImage) {
    // The header column as drawn before, pixel for pixel.
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(s.headerImage, 0, 0);
    ctx.restore();
  } else paintHeaders(s);
}

/** What goes over the static layer: playhead, snapping guide, scroll bar. */
export function paintOverlay(s: Scene): void {
  const { ctx, h } = s;
  drawPlayhead(s);
  if (s.guideT !== null) {
    const x = Math.round(tToX(s, s.guideT)) + 0.5;
    ctx.strokeStyle = C.guide;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.moveTo(x, RULER_H);
    ctx.lineTo(x, h - SCROLLBAR_H);
    ctx.stroke();
  }
  if (!s.ipad) drawScrollBar(s);
}

function drawRuler(s: Scene): void {
  const { ctx, r, w } = s;
  const { step } = rulerStep(s.pxPerSec);
  const left = s.headerW;
  const ticks = rulerTicks(s.pxPerSec, xToT(s, left), xToT(s, w));
  const px = 1 / r;
  // Each kind of tick is one path: a hundred small fills cost more than one.
  for (const major of [false, true]) {
    ctx.beginPath();
    for (const k of ticks) {
      if (k.major !== major) continue;
      const x = Math.round(tToX(s, k.t) * r) / r;
      if (x >= left) ctx.rect(x, 4, major ? 1 : px, major ? 10 : 5.5);
    }
    ctx.fillStyle = major ? C.major : C.minor;
    ctx.fill();
  }
  ctx.fillStyle = C.rulerLabel;
  for (const k of ticks) {
    if (!k.major) continue;
    const x = Math.round(tToX(s, k.t) * r) / r;
    if (x >= left) ctx.fillText(rulerLabel(k.t, step), x + 4.5, 9.5);
  }
}

const hideable = (k: SelectionKind): k is "text" | "cue" | "visual" => k !== "audio";

function drawRow(s: Scene, row: Row): void {
  const { ctx, draft: d } = s;
  const hidden = hideable(row.kind) && d.trackHide[row.kind];
  if (hidden) ctx.globalAlpha = 0.4;
  try {
    if (row.kind === "cue") drawCues(s, row);
    else if (row.kind === "text") drawTexts(s, row);
    else drawClips(s, row, row.kind);
  } finally {
    ctx.globalAlpha = 1;
  }
  if (d.trackLock[row.kind]) drawVeil(s, row);
}

function visibleRange(s: Scene): [number, number] {
  return [xToT(s, laneLeft(s)), xToT(s, s.w)];
}

function isSelected(s: Scene, kind: SelectionKind, id: string): boolean {
  return !!s.sel && s.sel.kind === kind && s.sel.id === id;
}

/** A block's visible extent, or null when none of it shows. */
function blockSpan(s: Scene, start: number, end: number): [number, number] | null {
  const x0 = Math.max(laneLeft(s), tToX(s, start));
  const x1 = Math.min(s.w, tToX(s, end));
  return x1 - x0 > 0 ? [x0, x1] : null;
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, radius: number): void {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, radius);
}

interface BlockLook {
  color: string;
  selected: boolean;
  /** Built only for blocks wide enough to show them. */
  labels: () => readonly string[];
  cueGlyph?: boolean;
  /** Pills at the top (clips) rather than centred (cues, text items). */
  top?: boolean;
  decorate?: (rect: Rect) => void;
}

/**
 * One block: filled, then clipped for its decoration and labels; the selection outline goes
 * over it. Blocks without decoration or labels skip the clip, the dearest step.
 */
function drawBlock(s: Scene, [x, x1]: [number, number], row: Row, look: BlockLook): void {
  const { ctx } = s;
  const c = Math.max(1, x1 - x - 1);
  const { y, h } = row;
  const radius = Math.min(3, c / 2, h / 2);
  ctx.fillStyle = look.color;
  roundRect(ctx, x, y, c, h, radius);
  ctx.fill();
  const showLabels = c > 16;
  if (look.decorate || showLabels) {
    ctx.save();
    ctx.clip();
    look.decorate?.({ x, y, w: c, h });
    if (showLabels) drawLabels(s, x, y, h, x + c, look.labels(), !!look.cueGlyph, !!look.top);
    ctx.restore();
  }
  if (look.selected) {
    ctx.strokeStyle = C.white;
    ctx.lineWidth = 2;
    roundRect(ctx, x + 1, y + 1, Math.max(0, c - 2), h - 2, Math.max(0, radius - 1));
    ctx.stroke();
  }
}

/**
 * Blocks too narrow to show rounding, labels or an outline, merged where they overlap: at a
 * zoom that shows a whole draft, thousands of cues share a few hundred device columns.
 */
class ThinRun {
  private x0 = 0;
  private x1 = -Infinity;

  constructor(
    private readonly ctx: CanvasRenderingContext2D,
    private readonly row: Row,
  ) {}

  add(x: number, w: number): void {
    if (x <= this.x1) {
      this.x1 = Math.max(this.x1, x + w);
      return;
    }
    this.flush();
    this.x0 = x;
    this.x1 = x + w;
  }

  flush(): void {
    if (this.x1 > this.x0) this.ctx.fillRect(this.x0, this.row.y, this.x1 - this.x0, this.row.h);
    this.x1 = -Infinity;
  }
}

/** Whether a block of this span is drawn as a plain thin rectangle; its width when so. */
function thinWidth(span: [number, number], selected: boolean): number {
  const c = Math.max(1, span[1] - span[0] - 1);
  return c < 2 && !selected ? c : 0;
}

function drawLabels(s: Scene, x: number, y: number, h: number, end: number, labels: readonly string[], cueGlyph: boolean, top: boolean): void {
  const { ctx } = s;
  const py = top ? y + 2 : y + (h - 14) / 2;
  let lx = x + 4;
  if (cueGlyph) {
    const img = cuePillImage(s.r);
    if (img) ctx.drawImage(img, lx, py, 14, 14);
    else {
      ctx.save();
      drawCuePill(ctx, lx + 7, py + 7);
      ctx.restore();
    }
    lx += 16.5;
  }
  for (const text of labels) {
    if (lx >= end) break;
    const pw = textWidth(ctx, text) + 5;
    ctx.fillStyle = C.pill;
    roundRect(ctx, lx, py, pw, 14, 3);
    ctx.fill();
    ctx.fillStyle = C.label;
    ctx.fillText(text, lx + 2.5, py + 7);
    lx += pw + 2.5;
  }
}

/** A bold "A" with three short bars beside it: the subtitle mark, on its 14-px pill. */
function drawCuePill(ctx: CanvasRenderingContext2D, cx: number, cy: number): void {
  ctx.fillStyle = C.pill;
  roundRect(ctx, cx - 7, cy - 7, 14, 14, 3);
  ctx.fill();
  ctx.fillStyle = C.label;
  ctx.font = "bold 9px -apple-system, sans-serif";
  ctx.textAlign = "center";
  ctx.fillText("A", cx - 2, cy + 0.5);
  ctx.fillRect(cx + 2, cy - 3, 3, 1);
  ctx.fillRect(cx + 2, cy - 0.5, 3, 1);
  ctx.fillRect(cx + 2, cy + 2, 3, 1);
}

// The pill drawn once per pixel ratio: setting a font is dear, and every visible cue has one.
let cuePill: { r: number; img: HTMLCanvasElement | null } = { r: 0, img: null };
function cuePillImage(r: number): HTMLCanvasElement | null {
  if (cuePill.r !== r) {
    const img = document.createElement("canvas");
    img.width = img.height = Math.ceil(14 * r);
    const c = img.getContext("2d");
    if (c) {
      c.scale(r, r);
      c.textBaseline = "middle";
      drawCuePill(c, 7, 7);
    }
    cuePill = { r, img: c ? img : null };
  }
  return cuePill.img;
}

/** First cue whose end is at or after t. */
function firstCueFrom(cues: Draft["cues"], t: number): number {
  let lo = 0;
  let hi = cues.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cues[mid].end < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function drawCues(s: Scene, row: Row): void {
  const { ctx } = s;
  const cues = s.draft.cues;
  const [t0, t1] = visibleRange(s);
  const thin = new ThinRun(ctx, row);
  ctx.fillStyle = C.text;
  if (s.ipad) ctx.font = TABLET_CUE_FONT;
  for (let i = firstCueFrom(cues, t0); i < cues.length && cues[i].start <= t1; i++) {
    const cue = cues[i];
    const span = blockSpan(s, cue.start, cue.end);
    if (!span) continue;
    if (s.ipad) {
      drawTabletCue(s, row, span, cue.text);
      continue;
    }
    const selected = isSelected(s, "cue", cue.id);
    const tw = thinWidth(span, selected);
    if (tw) {
      thin.add(span[0], tw);
      continue;
    }
    thin.flush();
    drawBlock(s, span, row, { color: C.text, selected, labels: () => [cue.text || "（空）"], cueGlyph: true });
    ctx.fillStyle = C.text;
  }
  thin.flush();
  ctx.font = FONT;
}

const TABLET_CUE_FONT = "600 14px -apple-system, 'PingFang SC', 'Microsoft YaHei', sans-serif";

function drawTabletCue(s: Scene, row: Row, [x0, x1]: [number, number], text: string): void {
  const { ctx } = s;
  const w = Math.max(1, x1 - x0 - 2);
  const x = x0 + 1;
  ctx.fillStyle = C.tabletCue;
  roundRect(ctx, x, row.y, w, row.h, Math.min(4, w / 2));
  ctx.fill();
  if (x1 - x0 <= 20) return;
  ctx.save();
  ctx.clip();
  ctx.fillStyle = C.white;
  ctx.fillText(text || "（空）", x0 + 12, row.y + 17);
  ctx.restore();
}

function drawTexts(s: Scene, row: Row): void {
  const [t0, t1] = visibleRange(s);
  for (const item of s.draft.texts) {
    if (s.lanes.get(item.id) !== row.lane) continue;
    const end = item.start + item.duration;
    if (end < t0 || item.start > t1) continue;
    const span = blockSpan(s, item.start, end);
    if (span) drawBlock(s, span, row, { color: C.text, selected: isSelected(s, "text", item.id), labels: () => [item.text] });
  }
}

function clipLabels(m: Material | undefined, c: Clip): string[] {
  const labels = [m ? m.name : MISSING_LABEL, formatTime(c.duration)];
  if (c.muted) labels.push("静音");
  else if (c.volume !== 1) labels.push(Math.round(c.volume * 100) + "%");
  return labels;
}

function drawClips(s: Scene, row: Row, kind: "visual" | "audio"): void {
  const { ctx, draft: d } = s;
  const [t0, t1] = visibleRange(s);
  const silent = isTrackSilent(d, kind);
  const materials = new Map(d.materials.map((m) => [m.id, m]));
  for (const c of d[kind]) {
    const end = c.start + c.duration;
    if (end < t0 || c.start > t1) continue;
    const span = blockSpan(s, c.start, end);
    if (!span) continue;
    const known = materials.get(c.materialId);
    // A material whose file is gone is drawn as one that is not there: a waveform or a picture
    // kept from before would pass for a clip that plays and exports.
    const m = known && !s.missing.has(known.id) ? known : undefined;
    const volumeLine = !s.ipad && hasVolumeLine(kind, known);
    const decorate = (rect: Rect) => {
      if (m && kind === "audio") s.decor.drawWave(ctx, m.id, c.start, c.in, rect, c.muted || silent);
      if (m && m.kind === "image") s.decor.drawFilmstrip(ctx, m.id, m.path, c.start, rect);
      if (volumeLine) {
        ctx.fillStyle = C.volume;
        const y = Math.round((rect.y + rect.h - VOLUME_PX * c.volume - 0.5) * s.r) / s.r;
        ctx.fillRect(rect.x, y, rect.w, 1);
      }
    };
    drawBlock(s, span, row, {
      color: kind === "visual" ? C.visual : C.audio,
      selected: !s.ipad && isSelected(s, kind, c.id),
      labels: () => clipLabels(m, c),
      top: true,
      decorate,
    });
  }
}

function drawVeil(s: Scene, row: Row): void {
  const { ctx, w } = s;
  const left = laneLeft(s);
  if (w <= left) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, row.y, w - left, row.h);
  ctx.clip();
  ctx.fillStyle = C.veil;
  ctx.fillRect(left, row.y, w - left, row.h);
  ctx.strokeStyle = C.hatch;
  ctx.lineWidth = 1;
  ctx.beginPath();
  const bottom = row.y + row.h;
  for (let x = left - row.h; x < w; x += 8) {
    ctx.moveTo(x, bottom);
    ctx.lineTo(x + row.h, row.y);
  }
  ctx.stroke();
  ctx.restore();
}

function drawHandles(s: Scene): void {
  const sel = s.sel;
  if (!sel) return;
  const row = s.rows.find((r) => r.kind === sel.kind);
  if (!row) return;
  const d = s.draft;
  let start: number;
  let end: number;
  if (sel.kind === "cue") {
    const cue = d.cues.find((c) => c.id === sel.id);
    if (!cue) return;
    [start, end] = [cue.start, cue.end];
  } else {
    const list = sel.kind === "text" ? d.texts : d[sel.kind];
    const item = list.find((x) => x.id === sel.id);
    if (!item) return;
    [start, end] = [item.start, item.start + item.duration];
  }
  if (!(end - start > 0)) return;
  const xs = tToX(s, start);
  const xe = tToX(s, end);
  if (xe + HANDLE_W < 0 || xs - HANDLE_W > s.w) return;
  const { ctx } = s;
  const top = row.y - 1;
  const bh = row.h + 2;
  ctx.fillStyle = C.white;
  ctx.fillRect(xs, top, xe - xs, 2);
  ctx.fillRect(xs, top + bh - 2, xe - xs, 2);
  ctx.beginPath();
  ctx.roundRect(xs - HANDLE_W, top, HANDLE_W, bh, [4, 0, 0, 4]);
  ctx.roundRect(xe, top, HANDLE_W, bh, [0, 4, 4, 0]);
  ctx.fill();
  ctx.fillStyle = C.grip;
  ctx.fillRect(xs - HANDLE_W / 2 - 1, top + bh / 2 - 7, 2, 14);
  ctx.fillRect(xe + HANDLE_W / 2 - 1, top + bh / 2 - 7, 2, 14);
}

function drawPlayhead(s: Scene): void {
  const { ctx, h, r } = s;
  const x = tToX(s, s.playhead);
  if (s.ipad) {
    ctx.fillStyle = C.white;
    ctx.fillRect(x - 1, 24, 2, h - 24);
    return;
  }
  if (x < s.headerW || x > s.w) return;
  const px = snapX(x, r);
  ctx.fillStyle = C.white;
  ctx.fillRect(px - 0.5, 13, 1, h - 13);
  const half = 4.5;
  const top = 0.6;
  const shoulder = 8.5;
  ctx.beginPath();
  ctx.moveTo(px - half, shoulder);
  ctx.lineTo(px - half, top + 2.5);
  ctx.arcTo(px - half, top, px - half + 2.5, top, 2.5);
  ctx.lineTo(px + half - 2.5, top);
  ctx.arcTo(px + half, top, px + half, top + 2.5, 2.5);
  ctx.lineTo(px + half, shoulder);
  ctx.lineTo(px, 13);
  ctx.closePath();
  ctx.fillStyle = C.bg;
  ctx.fill();
  ctx.strokeStyle = C.white;
  ctx.lineWidth = 1.2;
  ctx.stroke();
}

function drawScrollBar(s: Scene): void {
  const bar = scrollBar(s.w, s.h, s, s.duration);
  if (!bar) return;
  const { ctx } = s;
  ctx.fillStyle = C.bg;
  ctx.fillRect(bar.trackX, bar.trackY, s.w - bar.trackX, SCROLLBAR_H);
  ctx.fillStyle = C.thumb;
  roundRect(ctx, bar.thumbX, bar.trackY + 2, bar.thumbW, 8, 4);
  ctx.fill();
}

// Headers

/** The header column: track glyphs, their icons and the cover box. */
export function paintHeaders(s: Scene): void {
  const { ctx, h, draft: d } = s;
  ctx.font = FONT;
  ctx.textBaseline = "middle";
  ctx.fillStyle = C.bg;
  ctx.fillRect(0, 0, s.headerW, h);
  ctx.fillStyle = C.divider;
  ctx.fillRect(ICON_AREA_W, RULER_H, 1, h - RULER_H);
  for (const row of s.rows) {
    ctx.fillStyle = C.rowHeader;
    ctx.fillRect(0, row.y - 1, ICON_AREA_W, row.h + 2);
    const cy = row.y + row.h / 2;
    drawTrackGlyph(ctx, row.kind, 14, cy);
    for (const icon of TRACK_ICONS[row.kind]) drawIcon(ctx, icon, ICON_X[icon], cy, iconOn(d, icon, row.kind));
    if (row.kind === "visual") drawCoverBox(s, row);
  }
}

function iconOn(d: Draft, icon: IconKind, kind: SelectionKind): boolean {
  switch (icon) {
    case "lock":
      return d.trackLock[kind];
    case "eye":
      return hideable(kind) && d.trackHide[kind];
    case "mute":
      return (kind === "visual" || kind === "audio") && d.trackMute[kind];
    case "solo":
      return (kind === "visual" || kind === "audio") && d.trackSolo[kind];
  }
}

function drawTrackGlyph(ctx: CanvasRenderingContext2D, kind: SelectionKind, cx: number, cy: number): void {
  ctx.save();
  ctx.fillStyle = C.trackIcon;
  ctx.strokeStyle = C.trackIcon;
  ctx.lineWidth = 1.2;
  if (kind === "text" || kind === "cue") {
    ctx.font = "14px serif";
    ctx.textAlign = "center";
    ctx.fillText("TI", cx, cy + 1);
  } else if (kind === "visual") {
    ctx.beginPath();
    ctx.roundRect(cx - 7, cy - 5.5, 14, 11, 2);
    ctx.stroke();
    ctx.beginPath();
    ctx.moveTo(cx - 2, cy - 3);
    ctx.lineTo(cx + 3, cy);
    ctx.lineTo(cx - 2, cy + 3);
    ctx.closePath();
    ctx.fill();
  } else {
    ctx.beginPath();
    ctx.arc(cx, cy, 7, 0, Math.PI * 2);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(cx - 1.5, cy + 2.5, 1.8, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillRect(cx - 0.1, cy - 4, 1.2, 6.5);
    ctx.fillRect(cx - 0.1, cy - 4, 3, 1.2);
  }
  ctx.restore();
}

function drawIcon(ctx: CanvasRenderingContext2D, icon: IconKind, cx: number, cy: number, on: boolean): void {
  ctx.save();
  ctx.lineWidth = 1.3;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  switch (icon) {
    case "lock": {
      const color = on ? C.lockOn : C.iconOff;
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.roundRect(cx - 4.5, cy - 1, 9, 7, 1.5);
      ctx.fill();
      ctx.beginPath();
      // Closed: the shackle comes down on both sides; open: it swings up on the right.
      if (on) {
        ctx.moveTo(cx - 3, cy - 1);
        ctx.lineTo(cx - 3, cy - 3);
        ctx.arc(cx, cy - 3, 3, Math.PI, 0);
        ctx.lineTo(cx + 3, cy - 1);
      } else {
        ctx.moveTo(cx - 3, cy - 1);
        ctx.lineTo(cx - 3, cy - 3.5);
        ctx.arc(cx, cy - 3.5, 3, Math.PI, -0.15 * Math.PI);
      }
      ctx.stroke();
      break;
    }
    case "eye": {
      ctx.strokeStyle = on ? C.eyeHidden : C.iconOff;
      ctx.fillStyle = ctx.strokeStyle;
      ctx.beginPath();
      ctx.moveTo(cx - 7, cy);
      ctx.quadraticCurveTo(cx, cy - 7, cx + 7, cy);
      ctx.quadraticCurveTo(cx, cy + 7, cx - 7, cy);
      ctx.stroke();
      ctx.beginPath();
      ctx.arc(cx, cy, 1.8, 0, Math.PI * 2);
      ctx.fill();
      if (on) {
        ctx.beginPath();
        ctx.moveTo(cx - 6, cy + 5);
        ctx.lineTo(cx + 6, cy - 5);
        ctx.stroke();
      }
      break;
    }
    case "mute": {
      const color = on ? C.muteOn : C.iconOff;
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.moveTo(cx - 7, cy - 2.5);
      ctx.lineTo(cx - 4.5, cy - 2.5);
      ctx.lineTo(cx - 1, cy - 5.5);
      ctx.lineTo(cx - 1, cy + 5.5);
      ctx.lineTo(cx - 4.5, cy + 2.5);
      ctx.lineTo(cx - 7, cy + 2.5);
      ctx.closePath();
      ctx.fill();
      ctx.beginPath();
      if (on) {
        ctx.moveTo(cx + 2, cy - 3);
        ctx.lineTo(cx + 7, cy + 3);
        ctx.moveTo(cx + 7, cy - 3);
        ctx.lineTo(cx + 2, cy + 3);
      } else {
        ctx.arc(cx, cy, 3.5, -0.3 * Math.PI, 0.3 * Math.PI);
        ctx.moveTo(cx + 3.6, cy - 5.3);
        ctx.arc(cx, cy, 6.5, -0.3 * Math.PI, 0.3 * Math.PI);
      }
      ctx.stroke();
      break;
    }
    case "solo": {
      ctx.fillStyle = on ? C.soloOn : C.solo;
      ctx.font = "bold 12px -apple-system, sans-serif";
      ctx.textAlign = "center";
      ctx.fillText("S", cx, cy + 1);
      break;
    }
  }
  ctx.restore();
}

function drawCoverBox(s: Scene, row: Row): void {
  const { ctx } = s;
  const x = COVER.x;
  const y = row.y + (row.h - COVER.size) / 2;
  const size = COVER.size;
  ctx.save();
  roundRect(ctx, x, y, size, size, COVER.radius);
  ctx.fillStyle = "#333";
  ctx.fill();
  ctx.clip();
  const img = s.coverImg;
  if (img && img.naturalWidth > 0 && img.naturalHeight > 0) {
    // Scaled to cover the box, centred.
    const k = Math.max(size / img.naturalWidth, size / img.naturalHeight);
    const iw = img.naturalWidth * k;
    const ih = img.naturalHeight * k;
    ctx.drawImage(img, x + (size - iw) / 2, y + (size - ih) / 2, iw, ih);
  }
  ctx.fillStyle = "rgba(0,0,0,0.2)";
  ctx.fillRect(x, y, size, size);
  ctx.shadowColor = "rgba(0,0,0,0.6)";
  ctx.shadowBlur = 3;
  ctx.strokeStyle = C.white;
  ctx.fillStyle = C.white;
  ctx.lineWidth = 1.2;
  // Pencil.
  const px = x + size / 2;
  const py = y + 13;
  ctx.beginPath();
  ctx.moveTo(px - 4, py + 4);
  ctx.lineTo(px - 4, py + 2);
  ctx.lineTo(px + 2.5, py - 4.5);
  ctx.lineTo(px + 4.5, py - 2.5);
  ctx.lineTo(px - 2, py + 4);
  ctx.closePath();
  ctx.stroke();
  ctx.font = FONT;
  ctx.textAlign = "center";
  ctx.fillText("封面", px, y + 27);
  ctx.restore();
}
