// Where things lie on the timeline canvas: rows, the time ↔ x mapping, ruler steps and labels,
// zoom and scroll bounds, the scroll bar. Pure functions over plain numbers, all in CSS px.
import { formatTime } from "../model/draft";
import type { SelectionKind, TextItem } from "../model/types";

export const HEADER_W = 174;
export const ICON_AREA_W = 123;
export const RULER_H = 28;
export const SCROLLBAR_H = 12;
export const TEXT_ROW_H = 22;
export const TEXT_PITCH = 26;
export const CUE_ROW_H = 22;
export const TABLET_CUE_ROW_H = 56;
export const CUE_GAP = 4;
export const VISUAL_ROW_H = 74;
export const VISUAL_PITCH = 78;
export const AUDIO_ROW_H = 51;
/** Px per unit of volume: the volume line runs 0 to 29 px above the row's bottom. */
export const VOLUME_PX = 14.5;
export const COVER = { x: 128, size: 38, radius: 4 } as const;
export const PROOF_ZOOM = 80;
export const MIN_ZOOM = 0.02;
export const MAX_ZOOM = 400;
/** Room kept free right of the draft's end after a fit. */
const FIT_MARGIN = 24;

export type IconKind = "lock" | "eye" | "mute" | "solo";
export const ICON_X: Record<IconKind, number> = { lock: 38, eye: 62, mute: 86, solo: 110 };
export const TRACK_ICONS: Record<SelectionKind, readonly IconKind[]> = {
  text: ["lock", "eye"],
  cue: ["lock", "eye"],
  visual: ["lock", "eye", "mute", "solo"],
  audio: ["lock", "mute", "solo"],
};

export interface Row {
  kind: SelectionKind;
  y: number;
  h: number;
  /** Text rows only. */
  lane?: number;
}

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** The view's mapping between time and x. */
export interface View {
  pxPerSec: number;
  scroll: number;
  headerW: number;
}

export const xToT = (v: View, x: number): number => v.scroll + (x - v.headerW) / v.pxPerSec;
export const tToX = (v: View, t: number): number => v.headerW + (t - v.scroll) * v.pxPerSec;

/**
 * Lanes for overlapping text items: each item takes the first lane free at its start, so lane 0
 * holds the earliest items. A hair of slack lets items that merely touch share a lane.
 */
export function textLanes(texts: readonly TextItem[]): { lanes: Map<string, number>; count: number } {
  const sorted = [...texts].sort((a, b) => a.start - b.start);
  const ends: number[] = [];
  const lanes = new Map<string, number>();
  for (const item of sorted) {
    let lane = ends.findIndex((end) => end <= item.start + 1e-6);
    if (lane < 0) lane = ends.push(0) - 1;
    ends[lane] = item.start + item.duration;
    lanes.set(item.id, lane);
  }
  return { lanes, count: ends.length };
}

/** Rows top to bottom, centred between ruler and scroll bar and at least 8 px below the ruler. */
export function layoutRows(o: {
  laneCount: number;
  hideKinds: ReadonlySet<SelectionKind>;
  cueRowH: number;
  canvasH: number;
}): Row[] {
  const textRows = o.hideKinds.has("text") ? 0 : Math.max(1, o.laneCount);
  const visual = !o.hideKinds.has("visual");
  const total = textRows * TEXT_PITCH + o.cueRowH + CUE_GAP + (visual ? VISUAL_PITCH : 0) + AUDIO_ROW_H;
  const free = o.canvasH - RULER_H - SCROLLBAR_H;
  let y = RULER_H + Math.max(8, Math.floor((free - total) / 2));
  const rows: Row[] = [];
  for (let lane = textRows - 1; lane >= 0; lane--) {
    rows.push({ kind: "text", y, h: TEXT_ROW_H, lane });
    y += TEXT_PITCH;
  }
  rows.push({ kind: "cue", y, h: o.cueRowH });
  y += o.cueRowH + CUE_GAP;
  if (visual) {
    rows.push({ kind: "visual", y, h: VISUAL_ROW_H });
    y += VISUAL_PITCH;
  }
  rows.push({ kind: "audio", y, h: AUDIO_ROW_H });
  return rows;
}

export function rowAt(rows: readonly Row[], y: number): Row | undefined {
  return rows.find((r) => y >= r.y && y < r.y + r.h);
}

const STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

/** The major step of the ruler (at least 150 px wide) and its number of minor subdivisions. */
export function rulerStep(pxPerSec: number): { step: number; sub: number } {
  const step = STEPS.find((s) => s * pxPerSec >= 150) ?? 3600;
  return { step, sub: step === 15 || step === 900 ? 5 : 10 };
}

/** A major tick's label; times of an hour and more keep their hours at every step. */
export function rulerLabel(t: number, step: number): string {
  const full = formatTime(t, true); // HH:MM:SS.mmm, hours possibly longer
  const hms = full.slice(0, full.indexOf("."));
  const hours = t >= 3600;
  if (step < 1) {
    const tenth = full.slice(full.indexOf(".") + 1, full.indexOf(".") + 2);
    return (hours ? hms : hms.slice(hms.indexOf(":") + 1)) + "." + tenth;
  }
  return hours ? hms : hms.slice(hms.indexOf(":") + 1);
}

export interface Tick {
  t: number;
  major: boolean;
}

/**
 * Ticks in [t0, t1], none negative. Each tick's time is its index times the minor step, so long
 * timelines do not collect rounding drift.
 */
export function rulerTicks(pxPerSec: number, t0: number, t1: number): Tick[] {
  const { step, sub } = rulerStep(pxPerSec);
  const minor = step / sub;
  const ticks: Tick[] = [];
  for (let i = Math.max(0, Math.ceil(t0 / minor - 1e-9)); i * minor <= t1 + 1e-9; i++) {
    ticks.push({ t: i % sub === 0 ? (i / sub) * step : i * minor, major: i % sub === 0 });
  }
  return ticks;
}

/** Zoom that shows the whole draft with a margin at its end, kept within the zoom bounds; null when nothing fits. */
export function fitZoom(canvasW: number, headerW: number, duration: number): number | null {
  const a = canvasW - headerW - FIT_MARGIN;
  if (!(duration > 0) || !(a > 0)) return null;
  return clamp(a / duration, MIN_ZOOM, MAX_ZOOM);
}

/** The slider's zoom range. */
export function zoomRange(canvasW: number, headerW: number, duration: number): [number, number] {
  const fit = fitZoom(canvasW, headerW, duration) ?? 1;
  return [Math.min(fit, 100), MAX_ZOOM];
}

export function zoomFrac(pxPerSec: number, range: [number, number]): number {
  const [lo, hi] = range;
  return clamp(Math.log(pxPerSec / lo) / Math.log(hi / lo), 0, 1);
}

export function zoomAtFrac(f: number, range: [number, number]): number {
  const [lo, hi] = range;
  return lo * Math.pow(hi / lo, f);
}

/** Zoom by factor keeping the time under anchorX in place (as far as scroll 0 allows). */
export function zoomAround(v: View, factor: number, anchorX: number): { pxPerSec: number; scroll: number } {
  const t = xToT(v, anchorX);
  const pxPerSec = clamp(v.pxPerSec * factor, MIN_ZOOM, MAX_ZOOM);
  return { pxPerSec, scroll: Math.max(0, t - (anchorX - v.headerW) / pxPerSec) };
}

/** Seconds shown in the lane area. */
export function visibleSpan(canvasW: number, v: View): number {
  return Math.max(0, canvasW - v.headerW) / v.pxPerSec;
}

/** The view may run past the draft's end by half a screen, never before 0. */
export function clampScroll(scroll: number, duration: number, visible: number): number {
  const content = Math.max(duration, visible);
  return clamp(scroll, 0, Math.max(0, content - visible / 2));
}

export interface ScrollBar {
  /** Track: the lane area's width at the bottom of the canvas. */
  trackX: number;
  trackY: number;
  thumbX: number;
  thumbW: number;
  /** Px the thumb can travel, and the seconds that travel stands for. */
  travel: number;
  range: number;
}

/** The scroll bar, or null when the whole draft is in view. */
export function scrollBar(canvasW: number, canvasH: number, v: View, duration: number): ScrollBar | null {
  const visible = visibleSpan(canvasW, v);
  if (!(visible < duration - 1e-6)) return null;
  const inner = canvasW - v.headerW - 8;
  const content = Math.max(duration, visible);
  const thumbW = Math.max(30, (visible / content) * inner);
  const travel = inner - thumbW;
  const range = content - visible;
  const x = v.headerW + 4 + (v.scroll / Math.max(1e-6, range)) * travel;
  return {
    trackX: v.headerW,
    trackY: canvasH - SCROLLBAR_H,
    thumbX: Math.min(x, canvasW - thumbW),
    thumbW,
    travel,
    range,
  };
}

/**
 * The scroll that puts the thumb's grab point under x. A lane area narrower than the thumb
 * leaves the thumb no travel; the view then stays at the start rather than dividing by zero.
 */
export function scrollFromThumb(bar: ScrollBar, x: number, grab: number, headerW: number): number {
  if (!(bar.travel > 0)) return 0;
  return clamp(((x - grab - (headerW + 4)) / bar.travel) * bar.range, 0, bar.range);
}
