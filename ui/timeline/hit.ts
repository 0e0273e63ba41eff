// What lies under a point of the timeline: items and their edges, volume lines, header icons,
// the cover box, tablet trim handles, drop targets; and where a dragged edge snaps.
import type { Draft, Material, Selection, SelectionKind } from "../model/types";
import {
  COVER,
  ICON_AREA_W,
  ICON_X,
  TRACK_ICONS,
  VOLUME_PX,
  rowAt,
  tToX,
  xToT,
  type IconKind,
  type Row,
  type View,
} from "./geometry";

export const SNAP_PX = 8;
export const VOLUME_TOL_PX = 3;
const ICON_REACH = 11;
const HANDLE_W = 16;
const HANDLE_REACH = 8;
const HANDLE_ROW_SLACK = 6;

export interface HitView extends View {
  draft: Draft;
  rows: readonly Row[];
  textLanes: ReadonlyMap<string, number>;
  edgePx: number;
  locked(kind: SelectionKind): boolean;
}

export type Edge = "start" | "end";

export interface ItemHit {
  sel: Selection;
  edge: Edge | null;
}

interface Span {
  id: string;
  start: number;
  end: number;
}

/** A row's items in draft order as time spans. */
export function rowSpans(d: Draft, row: Row, lanes: ReadonlyMap<string, number>): Span[] {
  switch (row.kind) {
    case "cue":
      return d.cues;
    case "text":
      return d.texts.filter((x) => lanes.get(x.id) === row.lane).map((x) => ({ id: x.id, start: x.start, end: x.start + x.duration }));
    default:
      return d[row.kind].map((c) => ({ id: c.id, start: c.start, end: c.start + c.duration }));
  }
}

/**
 * The item under (x, y). Edges win over bodies, and every edge is tried before any body: where
 * two items touch, the earlier item in draft order answers. Items no wider than three edge
 * tolerances have no edges, so a short item can still be grabbed to move.
 */
export function hit(v: HitView, x: number, y: number): ItemHit | null {
  const row = rowAt(v.rows, y);
  if (!row || x < v.headerW || v.locked(row.kind)) return null;
  const t = xToT(v, x);
  const tol = v.edgePx / v.pxPerSec;
  const spans = rowSpans(v.draft, row, v.textLanes);
  const minW = 3 * v.edgePx;
  for (const s of spans) {
    if ((s.end - s.start) * v.pxPerSec <= minW) continue;
    if (Math.abs(t - s.start) <= tol) return { sel: { kind: row.kind, id: s.id }, edge: "start" };
    if (Math.abs(t - s.end) <= tol) return { sel: { kind: row.kind, id: s.id }, edge: "end" };
  }
  for (const s of spans) if (s.start <= t && t < s.end) return { sel: { kind: row.kind, id: s.id }, edge: null };
  return null;
}

/** Whether a clip carries a volume line: every audio clip, and visual clips of a video with sound. */
export function hasVolumeLine(kind: "visual" | "audio", m: Material | undefined): boolean {
  return kind === "audio" || (!!m && m.kind === "video" && !!m.hasAudio);
}

export function volumeY(row: Row, volume: number): number {
  return row.y + row.h - VOLUME_PX * volume;
}

/** The clip whose volume line lies under (x, y). */
export function volumeHit(v: HitView, x: number, y: number): { sel: Selection; row: Row } | null {
  const row = rowAt(v.rows, y);
  if (!row || (row.kind !== "audio" && row.kind !== "visual") || x < v.headerW || v.locked(row.kind)) return null;
  const t = xToT(v, x);
  const tol = v.edgePx / v.pxPerSec;
  const clip = v.draft[row.kind].find((c) => c.start + tol < t && t < c.start + c.duration - tol);
  if (!clip || !hasVolumeLine(row.kind, v.draft.materials.find((m) => m.id === clip.materialId))) return null;
  if (Math.abs(y - volumeY(row, clip.volume)) > VOLUME_TOL_PX) return null;
  return { sel: { kind: row.kind, id: clip.id }, row };
}

export type HeaderHit = { type: "cover" } | { type: "icon"; icon: IconKind; kind: SelectionKind };

export function headerHit(v: Pick<HitView, "rows" | "headerW">, x: number, y: number): HeaderHit | null {
  if (x >= v.headerW) return null;
  const row = rowAt(v.rows, y);
  if (!row) return null;
  // The cover box answers 2 px beyond what is drawn.
  if (row.kind === "visual" && x >= COVER.x - 2 && x < COVER.x + COVER.size + 2) return { type: "cover" };
  if (x >= ICON_AREA_W) return null;
  const icon = TRACK_ICONS[row.kind].find((i) => Math.abs(x - ICON_X[i]) <= ICON_REACH);
  return icon ? { type: "icon", icon, kind: row.kind } : null;
}

export interface SnapResult {
  t: number;
  snapped: boolean;
}

/** Times an edge may snap to: the playhead, 0, and the edges of every clip and text item but one. */
export function snapCandidates(d: Draft, playhead: number, exceptId: string): number[] {
  const out = [playhead, 0];
  for (const list of [d.visual, d.audio, d.texts]) {
    for (const it of list) {
      if (it.id === exceptId) continue;
      out.push(it.start, it.start + it.duration);
    }
  }
  return out;
}

/** The nearest candidate strictly within SNAP_PX; on a tie the first one found. */
export function snapTo(t: number, candidates: readonly number[], pxPerSec: number): SnapResult {
  const reach = SNAP_PX / pxPerSec;
  let best = t;
  let bestD = Infinity;
  for (const c of candidates) {
    const dist = Math.abs(c - t);
    if (dist < reach && dist < bestD) {
      best = c;
      bestD = dist;
    }
  }
  return { t: best, snapped: bestD !== Infinity };
}

/**
 * A move tries both edges. The start wins when it snapped and the end did not or moved no less;
 * the guide then stands at the snapped edge.
 */
export function snapMove(start: number, length: number, snap: (t: number) => SnapResult): { start: number; guide: number | null } {
  const s1 = snap(start);
  const e = snap(start + length);
  const s2 = e.t - length;
  if (s1.snapped && (!e.snapped || Math.abs(s1.t - start) <= Math.abs(s2 - start))) return { start: s1.t, guide: s1.t };
  if (e.snapped) return { start: s2, guide: e.t };
  return { start, guide: null };
}

/** Where files dropped at a canvas point would go; null over the header column. */
export function dropTargetAt(v: Pick<HitView, "rows" | "headerW" | "pxPerSec" | "scroll">, x: number, y: number): { kind: SelectionKind; t: number } | null {
  if (x < v.headerW) return null;
  const row = v.rows.find((r) => y >= r.y - 2 && y < r.y + r.h + 2);
  return { kind: row ? row.kind : "visual", t: Math.max(0, xToT(v, x)) };
}

/** The tablet trim handle of the selected item under (x, y); the nearer one, the start on a tie. */
export function handleHit(v: HitView, sel: Selection, start: number, end: number, x: number, y: number): Edge | null {
  if (v.locked(sel.kind)) return null;
  const row = v.rows.find((r) => r.kind === sel.kind);
  if (!row || y < row.y - HANDLE_ROW_SLACK || y > row.y + row.h + HANDLE_ROW_SLACK) return null;
  const xs = tToX(v, start);
  const xe = tToX(v, end);
  const onStart = x >= xs - HANDLE_W - HANDLE_REACH && x <= xs + HANDLE_REACH;
  const onEnd = x >= xe - HANDLE_REACH && x <= xe + HANDLE_W + HANDLE_REACH;
  if (onStart && onEnd) return Math.abs(x - (xs - HANDLE_W / 2)) <= Math.abs(x - (xe + HANDLE_W / 2)) ? "start" : "end";
  return onStart ? "start" : onEnd ? "end" : null;
}

export { HANDLE_W };
