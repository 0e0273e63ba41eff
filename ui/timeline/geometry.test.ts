import { describe, expect, it } from "vitest";
import type { SelectionKind } from "../model/types";
import { text } from "../edits/testkit";
import {
  CUE_ROW_H,
  HEADER_W,
  TABLET_CUE_ROW_H,
  clampScroll,
  fitZoom,
  layoutRows,
  rowAt,
  rulerLabel,
  rulerStep,
  rulerTicks,
  scrollBar,
  scrollFromThumb,
  tToX,
  textLanes,
  xToT,
  zoomAround,
  zoomAtFrac,
  zoomFrac,
  zoomRange,
} from "./geometry";

const none = new Set<SelectionKind>();

describe("time and x", () => {
  it.each([
    { pxPerSec: 10, scroll: 0, x: HEADER_W, t: 0 },
    { pxPerSec: 10, scroll: 0, x: HEADER_W + 100, t: 10 },
    { pxPerSec: 80, scroll: 12.5, x: HEADER_W + 40, t: 13 },
    { pxPerSec: 0.5, scroll: 100, x: HEADER_W + 1, t: 102 },
  ])("$pxPerSec px/s, scroll $scroll: x $x is t $t and back", ({ pxPerSec, scroll, x, t }) => {
    const v = { pxPerSec, scroll, headerW: HEADER_W };
    expect(xToT(v, x)).toBeCloseTo(t, 9);
    expect(tToX(v, t)).toBeCloseTo(x, 9);
  });
});

describe("text lanes and rows", () => {
  it("overlapping text items take new lanes; a later one reuses the first free lane", () => {
    const { lanes, count } = textLanes([text("c", 10, 2), text("a", 0, 5), text("b", 3, 4)]);
    expect(count).toBe(2);
    expect(Object.fromEntries(lanes)).toEqual({ a: 0, b: 1, c: 0 });
  });

  it("items that only touch share a lane", () => {
    expect(textLanes([text("a", 0, 1.1), text("b", 1.1, 1)]).count).toBe(1);
  });

  it.each([
    {
      what: "desktop, one text lane, 290 px",
      laneCount: 0,
      hide: none,
      cueRowH: CUE_ROW_H,
      canvasH: 258,
      // free 218, total 26 + 22 + 4 + 78 + 51 = 181 → top 28 + 18
      rows: [
        ["text", 46, 22, 0],
        ["cue", 72, 22],
        ["visual", 98, 74],
        ["audio", 176, 51],
      ],
    },
    {
      what: "two lanes, the highest on top, too little room keeps 8 px under the ruler",
      laneCount: 2,
      hide: none,
      cueRowH: CUE_ROW_H,
      canvasH: 150,
      rows: [
        ["text", 36, 22, 1],
        ["text", 62, 22, 0],
        ["cue", 88, 22],
        ["visual", 114, 74],
        ["audio", 192, 51],
      ],
    },
    {
      what: "tablet: cue and audio only",
      laneCount: 3,
      hide: new Set<SelectionKind>(["text", "visual"]),
      cueRowH: TABLET_CUE_ROW_H,
      canvasH: 300,
      // free 260, total 56 + 4 + 51 = 111 → top 28 + 74
      rows: [
        ["cue", 102, 56],
        ["audio", 162, 51],
      ],
    },
  ])("$what", ({ laneCount, hide, cueRowH, canvasH, rows }) => {
    const got = layoutRows({ laneCount, hideKinds: hide, cueRowH, canvasH }).map((r) =>
      r.lane === undefined ? [r.kind, r.y, r.h] : [r.kind, r.y, r.h, r.lane],
    );
    expect(got).toEqual(rows);
  });

  it("a row covers [y, y + h)", () => {
    const rows = layoutRows({ laneCount: 1, hideKinds: none, cueRowH: CUE_ROW_H, canvasH: 258 });
    expect(rowAt(rows, 72)?.kind).toBe("cue");
    expect(rowAt(rows, 93.9)?.kind).toBe("cue");
    expect(rowAt(rows, 94)).toBeUndefined(); // the gap under the cue row
    expect(rowAt(rows, 98)?.kind).toBe("visual");
  });
});

describe("ruler", () => {
  it.each([
    [400, 0.5, 10],
    [10, 15, 5],
    [1500, 0.1, 10],
    [750, 0.2, 10],
    [1, 300, 10],
    [0.1, 1800, 10],
    [0.17, 900, 5],
    [0.02, 3600, 10],
    [150, 1, 10],
    [149.9, 2, 10],
  ])("%s px/s: major step %s s in %s parts", (pxPerSec, step, sub) => {
    expect(rulerStep(pxPerSec)).toEqual({ step, sub });
  });

  it.each([
    [12.5, 0.5, "00:12.5"],
    [0.3, 0.1, "00:00.3"],
    [59.9, 0.1, "00:59.9"],
    [75, 15, "01:15"],
    [3612.5, 0.5, "01:00:12.5"],
    [3600, 300, "01:00:00"],
    [3599, 1, "59:59"],
    [36000, 3600, "10:00:00"],
  ])("label of %s s at step %s is %s", (t, step, label) => {
    expect(rulerLabel(t, step)).toBe(label);
  });

  it("ticks are exact multiples of the step, none negative, majors every sub-th", () => {
    const ticks = rulerTicks(400, -0.33, 1.02);
    expect(ticks[0]).toEqual({ t: 0, major: true });
    expect(ticks.map((k) => k.t)).toEqual([0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1].map((t, i) => (i % 10 === 0 ? t : i * 0.05)));
    expect(ticks.filter((k) => k.major).map((k) => k.t)).toEqual([0, 0.5, 1]);
  });

  it("ticks far into a long draft carry no drift", () => {
    const majors = rulerTicks(400, 36000, 36001).filter((k) => k.major);
    expect(majors.map((k) => rulerLabel(k.t, 0.5))).toEqual(["10:00:00.0", "10:00:00.5", "10:00:01.0"]);
  });
});

describe("zoom", () => {
  it("a 600 s draft in a 1000 px canvas fits at (1000 − 174 − 24) / 600, the slider's low end", () => {
    const fit = (1000 - 174 - 24) / 600;
    expect(fitZoom(1000, HEADER_W, 600)).toBeCloseTo(fit, 12);
    const range = zoomRange(1000, HEADER_W, 600);
    expect(range[0]).toBeCloseTo(fit, 12);
    expect(range[1]).toBe(400);
    expect(zoomFrac(fit, range)).toBe(0);
    expect(zoomFrac(400, range)).toBe(1);
  });

  it.each([
    { what: "no duration", w: 1000, d: 0, fit: null, low: 1 },
    { what: "no room", w: 190, d: 60, fit: null, low: 1 },
    // A 1-s draft would fit at 802 px/s: kept at 400 so that zooming in never zooms out.
    { what: "very short draft", w: 1000, d: 1, fit: 400, low: 100 },
    { what: "long draft", w: 1000, d: 100000, fit: 0.02, low: 0.02 },
  ])("fit for $what", ({ w, d, fit, low }) => {
    expect(fitZoom(w, HEADER_W, d)).toBe(fit);
    expect(zoomRange(w, HEADER_W, d)[0]).toBe(low);
  });

  it("the slider's fraction and zoom are inverse", () => {
    const range: [number, number] = [2, 400];
    for (const f of [0, 0.25, 0.5, 1]) expect(zoomFrac(zoomAtFrac(f, range), range)).toBeCloseTo(f, 12);
    expect(zoomFrac(1, range)).toBe(0);
    expect(zoomFrac(1000, range)).toBe(1);
  });

  it.each([
    { what: "in around the pointer", pps: 10, scroll: 5, f: Math.E, x: 474, t: 35, want: 10 * Math.E },
    { what: "clamped high", pps: 300, scroll: 0, f: 2, x: 474, t: 1, want: 400 },
    { what: "clamped low", pps: 0.03, scroll: 20000, f: 0.5, x: 474, t: 30000, want: 0.02 },
  ])("zoom $what keeps the time under the anchor", ({ pps, scroll, f, x, t, want }) => {
    const v = { pxPerSec: pps, scroll, headerW: HEADER_W };
    expect(xToT(v, x)).toBeCloseTo(t, 9);
    const z = zoomAround(v, f, x);
    expect(z.pxPerSec).toBeCloseTo(want, 9);
    expect(xToT({ ...z, headerW: HEADER_W }, x)).toBeCloseTo(t, 9);
  });

  it("zooming out near the start stops at scroll 0", () => {
    const z = zoomAround({ pxPerSec: 100, scroll: 1, headerW: HEADER_W }, 0.5, HEADER_W + 500);
    expect(z).toEqual({ pxPerSec: 50, scroll: 0 });
  });
});

describe("scrolling", () => {
  it.each([
    [-5, 100, 20, 0],
    [50, 100, 20, 50],
    [95, 100, 20, 90],
    [30, 10, 40, 20],
  ])("scroll %s in a %s s draft with %s s visible is kept at %s", (scroll, d, vis, want) => {
    expect(clampScroll(scroll, d, vis)).toBe(want);
  });

  it("no bar when the whole draft is visible", () => {
    expect(scrollBar(1000, 290, { pxPerSec: 10, scroll: 0, headerW: HEADER_W }, 82.6)).toBeNull();
    expect(scrollBar(1000, 290, { pxPerSec: 10, scroll: 0, headerW: HEADER_W }, 82.7)).not.toBeNull();
  });

  it("thumb size and place, and the drag mapping back", () => {
    // 826 px lane area at 10 px/s: 82.6 s visible of 826 s.
    const v = { pxPerSec: 10, scroll: 371.7, headerW: HEADER_W };
    const bar = scrollBar(1000, 290, v, 826)!;
    expect(bar.trackY).toBe(278);
    expect(bar.thumbW).toBeCloseTo(81.8, 9);
    expect(bar.thumbX).toBeCloseTo(178 + 0.5 * (818 - 81.8), 9);
    expect(scrollFromThumb(bar, bar.thumbX + 10, 10, HEADER_W)).toBeCloseTo(371.7, 9);
    expect(scrollFromThumb(bar, 0, 10, HEADER_W)).toBe(0);
    expect(scrollFromThumb(bar, 5000, 10, HEADER_W)).toBeCloseTo(826 - 82.6, 9);
  });

  it("past the end the thumb stays inside the track", () => {
    const bar = scrollBar(1000, 290, { pxPerSec: 10, scroll: 800, headerW: HEADER_W }, 826)!;
    expect(bar.thumbX + bar.thumbW).toBeLessThanOrEqual(1000);
  });

  it("a lane area narrower than the thumb gives a number, not NaN", () => {
    // 20 px lane area: inner width 12, thumb 30.
    const v = { pxPerSec: 10, scroll: 3, headerW: HEADER_W };
    const bar = scrollBar(HEADER_W + 20, 290, v, 100)!;
    expect(bar.travel).toBeLessThan(0);
    expect(Number.isFinite(bar.thumbX)).toBe(true);
    expect(scrollFromThumb(bar, HEADER_W + 10, 15, HEADER_W)).toBe(0);
    const zero = scrollBar(HEADER_W + 38, 290, v, 100)!;
    expect(zero.travel).toBe(0);
    expect(scrollFromThumb(zero, HEADER_W + 30, 15, HEADER_W)).toBe(0);
  });
});
