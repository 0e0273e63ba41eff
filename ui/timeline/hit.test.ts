import { describe, expect, it } from "vitest";
import { newDraft } from "../model/draft";
import type { Draft, Material, SelectionKind } from "../model/types";
import { clip, cue, material, text } from "../edits/testkit";
import { CUE_ROW_H, HEADER_W, layoutRows, textLanes, tToX } from "./geometry";
import {
  dropTargetAt,
  handleHit,
  headerHit,
  hit,
  snapCandidates,
  snapMove,
  snapTo,
  volumeHit,
  type HitView,
} from "./hit";

const sound = (m: Material): Material => ({ ...m, hasAudio: true });

function draft(over: Partial<Draft>): Draft {
  return { ...newDraft("t"), ...over };
}

/** A desktop view at 10 px/s from 0 with one text lane: rows text 46, cue 72, visual 98, audio 176. */
function view(d: Draft, over: Partial<HitView> = {}): HitView {
  const { lanes, count } = textLanes(d.texts);
  return {
    draft: d,
    rows: layoutRows({ laneCount: count, hideKinds: new Set(), cueRowH: CUE_ROW_H, canvasH: 258 }),
    textLanes: lanes,
    pxPerSec: 10,
    scroll: 0,
    headerW: HEADER_W,
    edgePx: 6,
    locked: (k: SelectionKind) => d.trackLock[k],
    ...over,
  };
}

const X = (t: number) => HEADER_W + t * 10;
const ROW = { text: 50, cue: 80, visual: 110, audio: 190 };

describe("hit", () => {
  const d = draft({
    cues: [cue("c1", 0, 10), cue("c2", 10, 20), cue("c3", 30, 31.5)],
    audio: [clip("a1", 40, 10)],
    texts: [text("t1", 5, 10)],
  });

  it.each([
    { what: "start edge of the first cue", x: X(0.4), y: ROW.cue, want: { id: "c1", edge: "start" } },
    { what: "touching cues: the earlier end edge wins", x: X(10), y: ROW.cue, want: { id: "c1", edge: "end" } },
    { what: "touching cues, just right of the joint", x: X(10.5), y: ROW.cue, want: { id: "c1", edge: "end" } },
    { what: "body", x: X(15), y: ROW.cue, want: { id: "c2", edge: null } },
    { what: "a 15 px cue has no edges: its start moves it", x: X(30), y: ROW.cue, want: { id: "c3", edge: null } },
    { what: "gap", x: X(25), y: ROW.cue, want: null },
    { what: "end edge of a clip", x: X(50.5), y: ROW.audio, want: { id: "a1", edge: "end" } },
    { what: "text item body", x: X(10), y: ROW.text, want: { id: "t1", edge: null } },
    { what: "header column", x: HEADER_W - 1, y: ROW.cue, want: null },
    { what: "ruler", x: X(15), y: 10, want: null },
    { what: "gap between rows", x: X(15), y: 95, want: null },
  ])("$what", ({ x, y, want }) => {
    const h = hit(view(d), x, y);
    expect(h && { id: h.sel.id, edge: h.edge }).toEqual(want);
  });

  it("a 100 px clip has edges for a mouse, none for touch (100 ≤ 3 × 14 is false, 42 < 100)", () => {
    const dd = draft({ visual: [clip("v", 10, 10)], materials: [material("m", "image", 0)] });
    expect(hit(view(dd), X(10.5), ROW.visual)?.edge).toBe("start");
    expect(hit(view(dd, { edgePx: 14 }), X(11.3), ROW.visual)?.edge).toBe("start");
    expect(hit(view(dd, { edgePx: 14 }), X(11.5), ROW.visual)?.edge).toBeNull();
  });

  it("no edges at all with a negative tolerance (tablet)", () => {
    expect(hit(view(d, { edgePx: -1 }), X(0), ROW.cue)).toEqual({ sel: { kind: "cue", id: "c1" }, edge: null });
  });

  it("a locked track answers nothing", () => {
    const locked = draft({ ...d, trackLock: { text: false, cue: true, visual: false, audio: false } });
    expect(hit(view(locked), X(15), ROW.cue)).toBeNull();
  });
});

describe("volume line", () => {
  const d = draft({
    materials: [material("m", "audio", 100), sound(material("v", "video", 100)), material("mute", "video", 100), material("img", "image", 0)],
    audio: [clip("a1", 0, 20, { volume: 1.5 })],
    visual: [clip("v1", 0, 10, { materialId: "v", volume: 0 }), clip("v2", 10, 10, { materialId: "mute" }), clip("i", 20, 10, { materialId: "img" })],
  });
  // Audio row 176..227: volume 1.5 lies 21.75 px above the bottom.
  const line = 227 - 21.75;

  it.each([
    { what: "on the line", x: X(10), y: line, want: "a1" },
    { what: "3 px off", x: X(10), y: line + 3, want: "a1" },
    { what: "4 px off", x: X(10), y: line - 4, want: null },
    { what: "inside the edge tolerance", x: X(0.5), y: line, want: null },
    { what: "video with sound at volume 0: the row bottom", x: X(5), y: 98 + 74 - 1, want: "v1" },
    { what: "video without sound", x: X(15), y: 98 + 74 - 14.5, want: null },
    { what: "image", x: X(25), y: 98 + 74 - 14.5, want: null },
  ])("$what", ({ x, y, want }) => {
    expect(volumeHit(view(d), x, y)?.sel.id ?? null).toBe(want);
  });

  it("nothing on a locked track", () => {
    const locked = draft({ ...d, trackLock: { text: false, cue: false, visual: false, audio: true } });
    expect(volumeHit(view(locked), X(10), line)).toBeNull();
  });
});

describe("headers", () => {
  const v = view(draft({}));
  it.each([
    { x: 27, y: ROW.cue, want: { type: "icon", icon: "lock", kind: "cue" } },
    { x: 73, y: ROW.text, want: { type: "icon", icon: "eye", kind: "text" } },
    { x: 86, y: ROW.cue, want: null },
    { x: 86, y: ROW.visual, want: { type: "icon", icon: "mute", kind: "visual" } },
    { x: 62, y: ROW.audio, want: null },
    { x: 62 + 24, y: ROW.audio, want: { type: "icon", icon: "mute", kind: "audio" } },
    { x: 110, y: ROW.audio, want: { type: "icon", icon: "solo", kind: "audio" } },
    { x: 126, y: ROW.visual, want: { type: "cover" } },
    { x: 167.9, y: ROW.visual, want: { type: "cover" } },
    { x: 168, y: ROW.visual, want: null },
    { x: 125, y: ROW.visual, want: null },
    { x: 130, y: ROW.audio, want: null },
    { x: 200, y: ROW.cue, want: null },
  ])("($x, $y)", ({ x, y, want }) => {
    expect(headerHit(v, x, y)).toEqual(want);
  });
});

describe("snapping", () => {
  it("the nearest candidate strictly within 8 px wins; ties keep the first", () => {
    // 8 px/s: 8 px is exactly 1 s.
    expect(snapTo(5.25, [5, 6], 8)).toEqual({ t: 5, snapped: true });
    expect(snapTo(5.75, [5, 6], 8)).toEqual({ t: 6, snapped: true });
    expect(snapTo(5, [4, 6], 8)).toEqual({ t: 5, snapped: false });
    expect(snapTo(5, [4.5, 5.5], 8)).toEqual({ t: 4.5, snapped: true });
    expect(snapTo(5, [5.5, 4.5], 8)).toEqual({ t: 5.5, snapped: true });
  });

  it("candidates: playhead, 0, then visual, audio and text edges; cues never, the item itself never", () => {
    const d = draft({
      visual: [clip("v", 1, 2)],
      audio: [clip("a", 4, 1)],
      texts: [text("t", 7, 1)],
      cues: [cue("c", 20, 21)],
    });
    expect(snapCandidates(d, 9.5, "a")).toEqual([9.5, 0, 1, 3, 7, 8]);
  });

  it("moves snap whichever edge is nearer, the start on a tie", () => {
    const snap = (t: number) => snapTo(t, [10, 20], 10);
    expect(snapMove(9.7, 5, snap)).toEqual({ start: 10, guide: 10 });
    expect(snapMove(15.3, 5, snap)).toEqual({ start: 15, guide: 20 });
    expect(snapMove(12, 5, snap)).toEqual({ start: 12, guide: null });
    // Both 0.5 s off: the start wins.
    expect(snapMove(9.5, 10.0, (t) => snapTo(t, [10, 20], 10))).toEqual({ start: 10, guide: 10 });
    expect(snapMove(9.6, 10.0, (t) => snapTo(t, [10, 19.5], 10))).toEqual({ start: 9.5, guide: 19.5 });
  });
});

describe("drop target and tablet handles", () => {
  const d = draft({ cues: [cue("c", 10, 20)] });

  it.each([
    { x: X(5), y: 71, want: { kind: "cue", t: 5 } },
    { x: X(5), y: 95.5, want: { kind: "cue", t: 5 } },
    { x: X(5), y: 20, want: { kind: "visual", t: 5 } },
    { x: X(5), y: 228, want: { kind: "audio", t: 5 } },
    { x: HEADER_W - 1, y: 80, want: null },
  ])("drop at ($x, $y)", ({ x, y, want }) => {
    expect(dropTargetAt(view(d), x, y)).toEqual(want);
  });

  it("handles reach 24 px outside and 8 px inside each end; the nearer wins, the start on a tie", () => {
    const v = view(d, { headerW: 0, pxPerSec: 10, scroll: 0 });
    const sel = { kind: "cue" as const, id: "c" };
    const xs = tToX(v, 10);
    const xe = tToX(v, 20);
    expect(handleHit(v, sel, 10, 20, xs - 20, 80)).toBe("start");
    expect(handleHit(v, sel, 10, 20, xs - 25, 80)).toBeNull();
    expect(handleHit(v, sel, 10, 20, xs + 8, 80)).toBe("start");
    expect(handleHit(v, sel, 10, 20, xe + 24, 80)).toBe("end");
    expect(handleHit(v, sel, 10, 20, xe + 10, 72 + 22 + 6)).toBe("end");
    expect(handleHit(v, sel, 10, 20, xe + 10, 72 + 22 + 7)).toBeNull();
    // A 1-s cue at 10 px/s: both handles reach the middle; equally near picks the start.
    expect(handleHit(v, sel, 10, 11, tToX(v, 10.5), 80)).toBe("start");
    expect(handleHit(v, sel, 10, 11, tToX(v, 10.5) + 1, 80)).toBe("end");
    const locked = draft({ ...d, trackLock: { text: false, cue: true, visual: false, audio: false } });
    expect(handleHit(view(locked, { headerW: 0 }), sel, 10, 20, xs - 20, 80)).toBeNull();
  });
});
