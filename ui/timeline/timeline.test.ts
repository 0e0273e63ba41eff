// The timeline's input on a DOM without a real canvas: geometry is computed, painting is skipped.
// The same gestures run in the real engine in ui/e2e/timeline.ts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import type { Selection } from "../model/types";
import { clip, cue, material, openDraft, text } from "../edits/testkit";
import { HEADER_W } from "./geometry";
import { Timeline } from "./timeline";
import { fakePlayer, type FakePlayer } from "./testkit";

let frames: FrameRequestCallback[] = [];
function flush(): number {
  const run = frames;
  frames = [];
  for (const f of run) f(performance.now());
  return run.length;
}

let pl: FakePlayer;
let tl: Timeline;
let sel: Selection | null;
let status: string[];
let covers: number;
let box: HTMLDivElement;

/** A 1000 × 258 canvas at 10 px/s from 0: rows text 46, cue 72, visual 98, audio 176 (51 high). */
function mount(opts: { tablet?: boolean; editCueText?: (id: string) => void } = {}): void {
  pl = fakePlayer(0, 1000);
  tl = new Timeline(pl);
  tl.measure = function () {
    this.w = 1000;
    this.h = 258;
  };
  box = document.createElement("div");
  const canvas = document.createElement("canvas");
  canvas.getBoundingClientRect = () => new DOMRect(0, 0, 1000, 258);
  box.append(canvas);
  document.body.append(box);
  tl.attach(canvas, {
    getSelection: () => sel,
    select: (s) => (sel = s),
    status: (t) => status.push(t),
    editCover: () => covers++,
    ...(opts.editCueText ? { editCueText: opts.editCueText } : {}),
  });
  if (opts.tablet) tl.setIpadMode();
  tl.fitted = true;
  flush();
}

const X = (t: number) => HEADER_W + (t - tl.scroll) * tl.pxPerSec;
const Y = { text: 57, cue: 83, visual: 120, audio: 200, ruler: 10 };

function ptr(type: string, x: number, y: number, more: PointerEventInit = {}): void {
  tl.canvas!.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, pointerId: 1, pointerType: "mouse", bubbles: true, ...more }));
}
function drag(x0: number, y0: number, points: [number, number][], more: PointerEventInit = {}): void {
  ptr("pointerdown", x0, y0, more);
  for (const [x, y] of points) ptr("pointermove", x, y, more);
  const [x, y] = points.at(-1) ?? [x0, y0];
  ptr("pointerup", x, y, more);
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  sel = null;
  status = [];
  covers = 0;
  openDraft({
    materials: [material("m", "audio", 60)],
    cues: [cue("c1", 10, 20, "一"), cue("c2", 20, 30, "二"), cue("c3", 40, 42, "三")],
    texts: [text("t1", 5, 10)],
    audio: [clip("a1", 0, 30, { volume: 1 })],
  });
});
afterEach(() => {
  box?.remove();
  vi.unstubAllGlobals();
});

describe("redraws", () => {
  it("requests merge into one frame", () => {
    mount();
    tl.request();
    tl.request();
    tl.zoom(2);
    expect(flush()).toBe(1);
    expect(tl.pending).toBe(false);
  });

  it("the cover box shows the picture set last, also when an earlier one decodes after it", async () => {
    mount();
    const decoded: Array<() => void> = [];
    const decode = vi.spyOn(HTMLImageElement.prototype, "decode").mockImplementation(() => new Promise<void>((r) => decoded.push(r)));
    try {
      tl.setCover("blob:first");
      tl.setCover("blob:second");
      decoded[1]!();
      await new Promise((r) => setTimeout(r, 0));
      decoded[0]!();
      await new Promise((r) => setTimeout(r, 0));
      expect(tl.coverImg?.src).toBe("blob:second");
    } finally {
      decode.mockRestore();
    }
  });

  it("a draw asked for can be made now, or just after the frame, and is made once", async () => {
    mount();
    const draw = vi.spyOn(tl, "draw");
    tl.request();
    tl.flush();
    expect(draw).toHaveBeenCalledTimes(1);
    flush();
    expect(draw).toHaveBeenCalledTimes(1);
    // Left for after the frame: that frame does not draw it, a task right after does.
    tl.request();
    tl.drawAfterFrame();
    expect(flush()).toBe(1);
    expect(draw).toHaveBeenCalledTimes(1);
    expect(tl.pending).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(draw).toHaveBeenCalledTimes(2);
    expect(tl.pending).toBe(false);
    flush();
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it("a frame whose views come later draws once, with them; without them just after it", async () => {
    let due = true;
    mount();
    tl.hooks.viewsDue = () => due;
    const draw = vi.spyOn(tl, "draw");
    // The views' frame draws it (its flush): the timeline's own callback before it does not.
    tl.request();
    flush();
    expect(draw).toHaveBeenCalledTimes(0);
    tl.flush();
    expect(draw).toHaveBeenCalledTimes(1);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(draw).toHaveBeenCalledTimes(1);
    // The views were brought up to date elsewhere and their frame never came: drawn after it.
    tl.request();
    flush();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(draw).toHaveBeenCalledTimes(2);
    expect(tl.pending).toBe(false);
    due = false;
    tl.request();
    flush();
    expect(draw).toHaveBeenCalledTimes(3);
  });

  it("the first draw of a draft fits it; reset makes the next one fit again", () => {
    mount();
    tl.fitted = false;
    tl.request();
    flush();
    expect(tl.pxPerSec).toBeCloseTo((1000 - 174 - 24) / 42, 9);
    tl.zoom(3);
    tl.reset();
    flush();
    expect(tl.pxPerSec).toBeCloseTo((1000 - 174 - 24) / 42, 9);
  });

  it("a change of the missing files redraws; the same set again does not", () => {
    mount();
    tl.setMissing(["m"]);
    expect(flush()).toBe(1);
    tl.setMissing(new Set(["m"]));
    expect(flush()).toBe(0);
    tl.setMissing([]);
    expect(flush()).toBe(1);
  });

  it("onZoom hears the slider fraction on every draw", () => {
    mount();
    const seen: number[] = [];
    tl.onZoom = (f) => seen.push(f);
    tl.zoomToFit();
    flush();
    tl.setZoomFrac(1);
    flush();
    expect(seen[0]).toBe(0);
    expect(seen[1]).toBeCloseTo(1, 9);
    expect(tl.pxPerSec).toBeCloseTo(400, 9);
  });
});

describe("keeping time in view", () => {
  // At 10 px/s the lane runs from x 174 to 1000: 826 px, 82.6 s.
  it.each([
    { what: "short of 90 % of the lane", playing: true, from: 0, t: 74, want: 0 },
    { what: "past 90 %: a page on, the playhead at a tenth", playing: true, from: 0, t: 75, want: 75 - 8.26 },
    { what: "left of the lane", playing: true, from: 50, t: 40, want: 40 - 8.26 },
    { what: "not below 0", playing: true, from: 5, t: 3, want: 0 },
    { what: "paused: never", playing: false, from: 0, t: 75, want: 0 },
  ])("follow while playing, $what", ({ playing, from, t, want }) => {
    mount();
    tl.scroll = from;
    pl.playing = playing;
    pl.seek(t);
    expect(tl.scroll).toBeCloseTo(want, 9);
  });

  it.each([
    { what: "in view", from: 0, t: 30, want: 0 },
    { what: "41 px from the right end", from: 0, t: 78.5, want: 0 },
    { what: "39 px from the right end", from: 0, t: 78.7, want: 78.7 - 16.52 },
    { what: "left of the lane", from: 50, t: 40, want: 40 - 16.52 },
  ])("reveal: $what", ({ from, t, want }) => {
    mount();
    tl.scroll = from;
    tl.reveal(t);
    expect(tl.scroll).toBeCloseTo(want, 9);
  });
});

describe("dragging", () => {
  it("moving an item is one undo step per drag, and the guide shows where it snapped", () => {
    mount();
    pl.time = 9;
    // Grab the text item (5..15) in its body at t 10, drag towards 13.7: start 8.7 snaps to the playhead 9.
    drag(X(10), Y.text, [[X(10) + 2, Y.text], [X(12), Y.text], [X(13.7), Y.text]]);
    expect(store.draft.texts[0].start).toBe(9);
    expect(store.undoStack).toHaveLength(1);
    expect(tl.guideT).toBeNull();
    expect(sel).toEqual({ kind: "text", id: "t1" });
    drag(X(14), Y.text, [[X(20), Y.text], [X(30), Y.text]]);
    expect(store.draft.texts[0].start).toBeCloseTo(25, 9);
    expect(store.undoStack).toHaveLength(2);
    store.undo();
    expect(store.draft.texts[0].start).toBe(9);
  });

  it("a move under 3 px is a click: nothing is committed", () => {
    mount();
    drag(X(10), Y.text, [[X(10) + 2, Y.text]]);
    expect(store.undoStack).toHaveLength(0);
  });

  it("the guide shows during a snapped trim and goes on release", () => {
    mount();
    pl.time = 17;
    ptr("pointerdown", X(15), Y.text);
    ptr("pointermove", X(16.5), Y.text);
    expect(store.draft.texts[0].duration).toBe(12);
    expect(tl.guideT).toBe(17);
    ptr("pointermove", X(25), Y.text);
    expect(tl.guideT).toBeNull();
    ptr("pointerup", X(25), Y.text);
    expect(store.draft.texts[0].duration).toBe(20);
    expect(store.undoStack).toHaveLength(1);
  });

  it("a moved cue never snaps and shows no guide", () => {
    mount();
    pl.time = 35.5;
    ptr("pointerdown", X(45), Y.cue);
    expect(sel).toBeNull(); // no cue at 45
    ptr("pointerup", X(45), Y.cue);
    ptr("pointerdown", X(41), Y.cue);
    ptr("pointermove", X(36.2), Y.cue);
    expect(tl.guideT).toBeNull();
    ptr("pointerup", X(36.2), Y.cue);
    expect(store.draft.cues[2].start).toBeCloseTo(35.2, 9);
  });

  it("a click on a cue selects it and seeks to the click", () => {
    mount();
    drag(X(12.5), Y.cue, []);
    expect(sel).toEqual({ kind: "cue", id: "c1" });
    expect(pl.calls).toEqual(["seek 12.5"]);
    expect(store.undoStack).toHaveLength(0);
  });

  it.each([
    { what: "to the row bottom", y: 227, want: 0 },
    { what: "29 px above it", y: 198, want: 2 },
    { what: "far above", y: 150, want: 2 },
    { what: "7.3 px above", y: 219.7, want: 0.5 },
    { what: "a third of the way", y: 227 - 14.5 / 3, want: 0.33 },
  ])("a volume drag $what sets $want in one undo step", ({ y, want }) => {
    mount();
    // The line of volume 1 lies 14.5 px above the audio row's bottom (227).
    drag(X(5), 227 - 14.5, [[X(5), 220], [X(6), y]]);
    expect(store.draft.audio[0].volume).toBe(want);
    expect(store.undoStack).toHaveLength(1);
    expect(sel).toEqual({ kind: "audio", id: "a1" });
    expect(pl.calls).toContain("refresh");
  });

  it("two volume drags are two undo steps", () => {
    mount();
    drag(X(5), 212.5, [[X(5), 205]]);
    drag(X(5), 205, [[X(5), 220]]);
    expect(store.undoStack).toHaveLength(2);
  });
});

describe("clicks", () => {
  it("a click on the ruler seeks and keeps the selection; one on an empty lane clears it", () => {
    mount();
    sel = { kind: "cue", id: "c1" };
    drag(X(33), Y.ruler, []);
    expect(sel).toEqual({ kind: "cue", id: "c1" });
    expect(pl.calls).toEqual(["seek 33"]);
    drag(X(35), Y.cue, [[X(36), Y.cue]]);
    expect(sel).toBeNull();
    expect(pl.calls).toEqual(["seek 33", "seek 35", "seek 36"]);
  });

  it("header icons toggle in one commit; locking the selected item's track clears the selection", () => {
    mount();
    sel = { kind: "cue", id: "c1" };
    drag(38, Y.cue, []);
    expect(store.draft.trackLock.cue).toBe(true);
    expect(sel).toBeNull();
    expect(store.undoStack).toHaveLength(1);
    expect(pl.calls).toEqual(["refresh"]);
    drag(62, Y.text, []);
    drag(86, Y.audio, []);
    drag(110, Y.visual, []);
    expect(store.draft.trackHide.text).toBe(true);
    expect(store.draft.trackMute.audio).toBe(true);
    expect(store.draft.trackSolo.visual).toBe(true);
    drag(140, Y.visual, []);
    expect(covers).toBe(1);
    // Locked items give no hits.
    drag(X(12), Y.cue, []);
    expect(sel).toBeNull();
  });

  it("hover shows cursors and tips", () => {
    mount();
    const c = tl.canvas!;
    ptr("pointermove", 38, Y.cue);
    expect([c.style.cursor, c.title]).toEqual(["pointer", "锁定轨道（锁住后片段不能选中和修改）"]);
    ptr("pointermove", 14, Y.audio);
    expect([c.style.cursor, c.title]).toEqual(["default", "音频轨"]);
    ptr("pointermove", X(5), 212.5);
    expect([c.style.cursor, c.title]).toEqual(["ns-resize", "上下拖动调音量"]);
    ptr("pointermove", X(20), Y.cue);
    expect([c.style.cursor, c.title]).toEqual(["ew-resize", ""]);
    ptr("pointermove", X(25), Y.cue);
    expect(c.style.cursor).toBe("grab");
    ptr("pointermove", X(35), Y.cue);
    expect(c.style.cursor).toBe("default");
  });
});

describe("wheel and scroll bar", () => {
  // happy-dom's WheelEvent drops the mouse-event fields of its init.
  const wheel = (x: number, init: WheelEventInit) => {
    const e = new WheelEvent("wheel", { cancelable: true, ...init });
    for (const [k, v] of Object.entries({ clientX: x, clientY: 100, ctrlKey: !!init.ctrlKey })) Object.defineProperty(e, k, { value: v });
    tl.canvas!.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  };

  it("Ctrl + wheel up by 100 zooms in by e around the pointer", () => {
    mount();
    tl.scroll = 5;
    const x = X(30);
    wheel(x, { deltaY: -100, ctrlKey: true });
    expect(tl.pxPerSec).toBeCloseTo(10 * Math.E, 9);
    expect(tl.xToT(x)).toBeCloseTo(30, 9);
  });

  it("a plain wheel scrolls by the larger delta within the bounds", () => {
    mount();
    wheel(500, { deltaY: 50, deltaX: 10 });
    expect(tl.scroll).toBe(5);
    wheel(500, { deltaY: 10, deltaX: -20 });
    expect(tl.scroll).toBe(3);
    wheel(500, { deltaY: -1000 });
    expect(tl.scroll).toBe(0);
    wheel(500, { deltaY: 100000 });
    // 82.6 s visible of a 42 s draft: the content span is 82.6, the end bound half a screen less.
    expect(tl.scroll).toBeCloseTo(82.6 / 2, 9);
  });

  it("the scroll bar jumps to the pointer and follows it", () => {
    mount();
    tl.pxPerSec = 2; // 413 s visible: no bar for a 42 s draft
    openDraft({ ...store.draft, audio: [clip("a1", 0, 1000)] });
    flush();
    ptr("pointerdown", 600, 252);
    const jumped = tl.scroll;
    expect(jumped).toBeGreaterThan(0);
    ptr("pointermove", 700, 252);
    expect(tl.scroll).toBeGreaterThan(jumped);
    ptr("pointermove", 5000, 252);
    expect(tl.scroll).toBeCloseTo(1000 - 413, 9);
    ptr("pointerup", 5000, 252);
  });
});

describe("inline cue editor", () => {
  const editor = () => box.querySelector<HTMLInputElement>("input.tl-editor")!;
  const key = (k: string, init: KeyboardEventInit & { keyCode?: number } = {}) =>
    editor().dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true, bubbles: true, ...init } as KeyboardEventInit));

  it("opens zoomed to 80 px/s from below 20, selected, focused, with the caret", () => {
    mount();
    tl.pxPerSec = 5;
    tl.editCue("c2", 0);
    expect(tl.pxPerSec).toBe(80);
    expect(tl.isEditing()).toBe(true);
    expect(sel).toEqual({ kind: "cue", id: "c2" });
    expect(document.activeElement).toBe(editor());
    expect(editor().value).toBe("二");
    expect(editor().selectionStart).toBe(0);
    // The cue (20..30 at 80 px/s) is wider than the canvas: its start goes to a fifth of the lane area.
    expect(tl.scroll).toBeCloseTo(20 - (0.2 * 826) / 80, 9);
    // 800 px from the start to the end of the cue, moved left to fit the canvas.
    expect(editor().style.left).toBe("200px");
    expect(editor().style.top).toBe("72px");
    expect(editor().style.height).toBe("22px");
    expect(editor().style.width).toBe("800px");
  });

  it("is at least 240 px wide and kept inside the canvas", () => {
    mount();
    tl.pxPerSec = 20;
    tl.scroll = 3.7;
    tl.editCue("c3");
    // 40..42 at 20 px/s: x 900 to 940; 240 wide would pass 1000.
    expect(editor().style.left).toBe(`${1000 - 240}px`);
    expect(editor().style.width).toBe("240px");
  });

  it("refuses a locked cue track", () => {
    mount();
    store.commit("edit", (d) => (d.trackLock.cue = true));
    tl.editCue("c1");
    expect(tl.isEditing()).toBe(false);
    expect(status).toEqual(["字幕轨锁住了，先点轨道头的锁解开"]);
  });

  it("typing sets the text as one undo step; Enter moves on; an input method's Enter does not", () => {
    mount();
    tl.editCue("c1");
    const ed = editor();
    ed.value = "一二";
    ed.dispatchEvent(new Event("input"));
    ed.value = "一二三";
    ed.dispatchEvent(new Event("input"));
    expect(store.draft.cues[0].text).toBe("一二三");
    expect(store.undoStack).toHaveLength(1);
    // WebKit: compositionend arrives before the Enter that committed it, which has key code 229.
    ed.dispatchEvent(new CompositionEvent("compositionstart"));
    ed.value = "一二三s";
    ed.dispatchEvent(new Event("input"));
    expect(store.draft.cues[0].text).toBe("一二三");
    ed.value = "一二三四";
    ed.dispatchEvent(new CompositionEvent("compositionend", { data: "四" }));
    expect(store.draft.cues[0].text).toBe("一二三四");
    key("Enter", { keyCode: 229 });
    expect(tl.editingId).toBe("c1");
    key("Enter");
    expect(tl.editingId).toBe("c2");
    expect(editor().value).toBe("二");
    expect(pl.calls.at(-1)).toBe("seek 20");
    key("Escape");
    expect(tl.isEditing()).toBe(false);
    expect(editor().hidden).toBe(true);
  });

  it("a double click on a cue opens it; a pointer down anywhere closes it", () => {
    mount();
    tl.canvas!.dispatchEvent(new MouseEvent("dblclick", { clientX: X(25), clientY: Y.cue, bubbles: true }));
    expect(tl.editingId).toBe("c2");
    ptr("pointerdown", X(1), Y.ruler);
    expect(tl.isEditing()).toBe(false);
    ptr("pointerup", X(1), Y.ruler);
  });

  it("follows structural changes with the caret kept where it fits: closes when its cue is gone", () => {
    mount();
    tl.editCue("c2");
    store.commit("structure", (d) => (d.cues[1].text = "换了一句"));
    tl.syncEditor();
    expect(editor().value).toBe("换了一句");
    editor().setSelectionRange(3, 3);
    store.commit("structure", (d) => (d.cues[1].text = "换个"));
    tl.syncEditor();
    expect([editor().value, editor().selectionStart]).toEqual(["换个", 2]);
    store.commit("structure", (d) => (d.cues[1].text = "又换了一句"));
    tl.syncEditor();
    expect([editor().value, editor().selectionStart]).toEqual(["又换了一句", 2]);
    // An input method's unfinished text is left to it.
    editor().dispatchEvent(new CompositionEvent("compositionstart"));
    editor().value = "又换了一句zh";
    store.commit("structure", (d) => (d.cues[1].text = "别的"));
    tl.syncEditor();
    expect(editor().value).toBe("又换了一句zh");
    editor().dispatchEvent(new CompositionEvent("compositionend"));
    store.commit("structure", (d) => d.cues.splice(1, 1));
    tl.syncEditor();
    expect(tl.isEditing()).toBe(false);
  });
});

describe("touch", () => {
  const touch = (type: string, id: number, x: number, y: number) => ptr(type, x, y, { pointerId: id, pointerType: "touch" });

  it("a pan scrolls after 10 px; a still touch on empty space is a tap that clears and seeks", () => {
    mount();
    tl.scroll = 10;
    sel = { kind: "cue", id: "c1" };
    touch("pointerdown", 1, X(35), Y.cue);
    touch("pointermove", 1, X(35) - 9, Y.cue);
    expect(tl.scroll).toBe(10);
    touch("pointermove", 1, X(35) - 50, Y.cue);
    expect(tl.scroll).toBe(15);
    touch("pointerup", 1, X(35) - 50, Y.cue);
    expect(sel).toEqual({ kind: "cue", id: "c1" });
    touch("pointerdown", 1, X(36), Y.cue);
    touch("pointerup", 1, X(36), Y.cue);
    expect(sel).toBeNull();
    expect(pl.calls).toEqual(["seek 36"]);
  });

  it("two fingers pinch-zoom by their distance, and lifting both ends it", () => {
    mount();
    touch("pointerdown", 1, 400, Y.cue);
    touch("pointerdown", 2, 500, Y.cue);
    expect(tl.drag?.mode).toBe("pinch");
    touch("pointermove", 2, 600, Y.cue);
    expect(tl.pxPerSec).toBeCloseTo(20, 9);
    touch("pointerup", 2, 600, Y.cue);
    expect(tl.drag?.mode).toBe("pinch");
    touch("pointerup", 1, 400, Y.cue);
    expect(tl.drag).toBeNull();
    expect(store.undoStack).toHaveLength(0);
  });

  it("a double tap on a cue opens its text", () => {
    const opened: string[] = [];
    mount({ editCueText: (id) => opened.push(id) });
    touch("pointerdown", 1, X(12), Y.cue);
    touch("pointerup", 1, X(12), Y.cue);
    expect(opened).toEqual([]);
    touch("pointerdown", 1, X(12) + 10, Y.cue);
    touch("pointerup", 1, X(12) + 10, Y.cue);
    expect(opened).toEqual(["c1"]);
  });
});

describe("tablet", () => {
  const touch = (type: string, x: number, y: number) => ptr(type, x, y, { pointerId: 1, pointerType: "touch" });
  /** Tablet rows on a 258 px canvas: cue 81 (56 high), audio 141. */
  const CUE_Y = 100;

  it("the playhead stays in the middle: time 0 lies at x 160 at 80 px/s and 3 s on an 800 px canvas", () => {
    mount({ tablet: true });
    tl.measure = function () {
      this.w = 800;
      this.h = 258;
    };
    tl.zoomForProofread();
    pl.time = 3;
    flush();
    tl.draw();
    expect(tl.tToX(0)).toBe(160);
    expect(tl.rows.map((r) => [r.kind, r.y, r.h])).toEqual([["cue", 81, 56], ["audio", 141, 51]]);
  });

  it("a strip drag under 10 px does nothing; 80 px left at 80 px/s plays 1 s on, pausing", () => {
    mount({ tablet: true });
    tl.zoomForProofread();
    pl.time = 5;
    pl.playing = true;
    flush();
    touch("pointerdown", 500, CUE_Y);
    touch("pointermove", 491, CUE_Y);
    expect(pl.calls).toEqual([]);
    touch("pointermove", 420, CUE_Y);
    expect(pl.calls).toEqual(["pause", "seek 6"]);
    touch("pointerup", 420, CUE_Y);
  });

  it("taps select; two taps 300 ms apart open the text, 500 ms apart only select", () => {
    const opened: string[] = [];
    mount({ tablet: true, editCueText: (id) => opened.push(id) });
    tl.zoomForProofread();
    pl.time = 15;
    flush();
    tl.draw();
    const now = vi.spyOn(performance, "now");
    const tapAt = (ms: number) => {
      now.mockReturnValue(ms);
      touch("pointerdown", 500, CUE_Y);
      touch("pointerup", 500, CUE_Y);
    };
    tapAt(1000);
    expect(sel).toEqual({ kind: "cue", id: "c1" });
    tapAt(1500);
    expect(opened).toEqual([]);
    tapAt(1800);
    expect(opened).toEqual(["c1"]);
    now.mockRestore();
  });

  it("a finger 20 px left of the selected cue's start grabs its handle and keeps the offset", () => {
    mount({ tablet: true });
    tl.zoomForProofread();
    pl.time = 15;
    sel = { kind: "cue", id: "c1" };
    flush();
    tl.draw();
    const xs = tl.tToX(10);
    touch("pointerdown", xs - 20, CUE_Y);
    expect(tl.drag?.mode).toBe("trim");
    touch("pointermove", xs - 20 + 80, CUE_Y);
    expect(store.draft.cues[0].start).toBeCloseTo(11, 9);
    touch("pointerup", xs - 20 + 80, CUE_Y);
    expect(store.undoStack).toHaveLength(1);
  });
});

describe("drop target and client rectangles", () => {
  it("answers the row under a window point, visual elsewhere, nothing over the headers", () => {
    mount();
    expect(tl.dropTarget(X(12), Y.audio)).toEqual({ kind: "audio", t: 12 });
    expect(tl.dropTarget(X(12), 20)).toEqual({ kind: "visual", t: 12 });
    expect(tl.dropTarget(100, Y.audio)).toBeNull();
  });

  it("a clip's rectangle in window coordinates; cues have none", () => {
    mount();
    expect(tl.clipClientRect({ kind: "audio", id: "a1" })).toEqual({ left: HEADER_W, right: X(30), midY: 176 + 25.5 });
    expect(tl.clipClientRect({ kind: "cue", id: "c1" })).toBeNull();
  });
});
