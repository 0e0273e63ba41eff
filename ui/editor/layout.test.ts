import { beforeEach, describe, expect, it } from "vitest";
import { LAYOUT_KEY, appliedTimelineHeight, clampSize, initSplitters, readEditorLayout } from "./layout";

const storageOf = (text: string | null) => ({ getItem: () => text });

describe("reading the stored layout", () => {
  it.each([
    { stored: null, want: { left: 380, right: 320, tl: 290 }, what: "nothing stored: the defaults" },
    { stored: "{oops", want: { left: 380, right: 320, tl: 290 }, what: "unreadable text: the defaults" },
    { stored: "[1,2]", want: { left: 380, right: 320, tl: 290 }, what: "not an object: the defaults" },
    { stored: '{"left":100}', want: { left: 100, right: 320, tl: 290 }, what: "a stored size is taken as it is" },
    { stored: '{"tl":600,"zoom":2}', want: { left: 380, right: 320, tl: 600, zoom: 2 }, what: "other keys ride along" },
  ])("$what", ({ stored, want }) => {
    expect(readEditorLayout(storageOf(stored))).toEqual(want);
  });

  it("a storage that throws gives the defaults", () => {
    const throwing = { getItem: () => { throw new Error("denied"); } };
    expect(readEditorLayout(throwing)).toEqual({ left: 380, right: 320, tl: 290 });
  });
});

describe("sizes", () => {
  it.each([
    { stored: 290, inner: 500, want: 234 },
    { stored: 290, inner: 415, want: 150 },
    { stored: 600, inner: 760, want: 494 },
    { stored: 600, inner: 1200, want: 600 },
    { stored: 120, inner: 1200, want: 120 },
  ])("a stored timeline of $stored in a window $inner high shows $want", ({ stored, inner, want }) => {
    expect(appliedTimelineHeight(stored, inner)).toBe(want);
  });

  it("dragging clamps and rounds", () => {
    expect(clampSize("left", 100)).toBe(240);
    expect(clampSize("left", 900)).toBe(720);
    expect(clampSize("right", 300.6)).toBe(301);
    expect(clampSize("tl", 1000)).toBe(900);
  });
});

describe("splitters", () => {
  let editor: HTMLElement;
  beforeEach(() => {
    localStorage.clear();
    document.body.innerHTML = `<div id="editor"><div class="split-v" data-split="left"></div><div class="split-h" data-split="tl"></div></div>`;
    editor = document.getElementById("editor")!;
  });

  const drag = (key: string, dx: number, dy: number) => {
    const el = editor.querySelector<HTMLElement>(`[data-split="${key}"]`)!;
    el.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientX: 100, clientY: 100, pointerId: 1, bubbles: true }));
    el.dispatchEvent(new PointerEvent("pointermove", { clientX: 100 + dx, clientY: 100 + dy, pointerId: 1, bubbles: true }));
    el.dispatchEvent(new PointerEvent("pointerup", { clientX: 100 + dx, clientY: 100 + dy, pointerId: 1, bubbles: true }));
  };

  it("a timeline height the window cuts is kept as stored when another splitter is dragged", () => {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify({ left: 100, right: 320, tl: 600, extra: "x" }));
    Object.defineProperty(window, "innerHeight", { value: 760, configurable: true });
    initSplitters(editor);
    expect(editor.style.getPropertyValue("--left-w")).toBe("100px");
    expect(editor.style.getPropertyValue("--tl-h")).toBe("494px");
    drag("left", 5, 0);
    // The stored 100 jumps to the lower bound once dragged.
    expect(editor.style.getPropertyValue("--left-w")).toBe("240px");
    expect(JSON.parse(localStorage.getItem(LAYOUT_KEY)!)).toEqual({ left: 240, right: 320, tl: 600, extra: "x" });
  });

  it("dragging up makes the timeline taller; a double click restores the default", () => {
    Object.defineProperty(window, "innerHeight", { value: 1000, configurable: true });
    initSplitters(editor);
    drag("tl", 0, -50);
    expect(editor.style.getPropertyValue("--tl-h")).toBe("340px");
    expect(JSON.parse(localStorage.getItem(LAYOUT_KEY)!).tl).toBe(340);
    editor.querySelector('[data-split="tl"]')!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(editor.style.getPropertyValue("--tl-h")).toBe("290px");
    expect(JSON.parse(localStorage.getItem(LAYOUT_KEY)!).tl).toBe(290);
  });
});
