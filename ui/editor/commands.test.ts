import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { clip, cue, openDraft } from "../edits/testkit";
import { player } from "../playback/player";
import { onEditorKey, splitSelection, stepCue, trimSelection } from "./commands";
import { clockText, timeText } from "./editor";
import { getSelection, select } from "./state";

const cues = () => [cue("a", 1, 3, "甲乙"), cue("b", 4, 6, "乙丙"), cue("c", 7, 9, "丙")];
const status = () => document.getElementById("ed-status")!.textContent;

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.body): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  document.body.innerHTML = `
    <div id="editor"><span id="ed-status"></span><input id="field" /></div>
    <dialog id="dlg-help"></dialog>`;
  document.addEventListener("keydown", onEditorKey);
  openDraft({ cues: cues(), visual: [clip("v", 0, 30)] });
  select(null);
  void player.seek(0);
});

afterEach(() => {
  document.removeEventListener("keydown", onEditorKey);
  vi.useRealTimers();
});

describe("stepping from the playhead", () => {
  it.each([
    { at: 3.5, d: 1, to: "b", what: "↓ in a gap: the first cue after it" },
    { at: 3.5, d: -1, to: "a", what: "↑ in a gap: the last cue before it" },
    { at: 1.5, d: -1, to: "a", what: "↑ on the first cue stays on it" },
    { at: 8, d: 1, to: "c", what: "↓ on the last cue stays on it" },
    { at: 5, d: 1, to: "c", what: "↓ inside a cue: the next one" },
    { at: 0, d: -1, to: "a", what: "↑ before every cue: the first" },
  ] as const)("$what", ({ at, d, to }) => {
    select({ kind: "cue", id: "c" }); // stepping starts from the playhead, not the selection
    void player.seek(at);
    stepCue(d);
    expect(getSelection()).toEqual({ kind: "cue", id: to });
    expect(player.time).toBe(store.draft.cues.find((c) => c.id === to)!.start);
  });

  it("does nothing without cues", () => {
    openDraft({ cues: [], visual: [clip("v", 0, 30)] });
    void player.seek(5);
    stepCue(1);
    expect(getSelection()).toBeNull();
    expect(player.time).toBe(5);
  });
});

describe("split and trim", () => {
  it("Ctrl+B with nothing selected splits the cue under the playhead; in a gap it says what to do", () => {
    void player.seek(5);
    splitSelection();
    expect(store.draft.cues.map((c) => [c.start, c.end])).toEqual([[1, 3], [4, 5], [5, 6], [7, 9]]);
    expect(getSelection()).toEqual({ kind: "cue", id: store.draft.cues[2].id });
    select(null);
    void player.seek(3.5);
    const json = JSON.stringify(store.draft);
    splitSelection();
    expect(status()).toBe("先选中要拆分的片段");
    expect(JSON.stringify(store.draft)).toBe(json);
  });

  it.each([
    { at: 4.04, message: "播放头不在选中片段的中间", span: [4, 6] },
    { at: 5.96, message: "播放头不在选中片段的中间", span: [4, 6] },
    { at: 5, message: "", span: [5, 6] },
  ])("Q with the playhead at $at", ({ at, message, span }) => {
    document.getElementById("ed-status")!.textContent = "";
    select({ kind: "cue", id: "b" });
    void player.seek(at);
    const undo = store.undoStack.length;
    trimSelection("left");
    expect(status()).toBe(message);
    const b = store.draft.cues.find((c) => c.id === "b")!;
    expect([b.start, b.end]).toEqual(span);
    expect(store.undoStack.length).toBe(undo + (message ? 0 : 1));
  });

  it("a locked track refuses with its message and leaves no undo step", () => {
    store.commit("edit", (d) => void (d.trackLock.cue = true));
    const undo = store.undoStack.length;
    select({ kind: "cue", id: "b" });
    void player.seek(5);
    splitSelection();
    trimSelection("right");
    expect(status()).toBe("字幕轨锁住了，先点轨道头的锁解开");
    expect(store.draft.cues.length).toBe(3);
    expect(store.undoStack.length).toBe(undo);
  });
});

describe("global keys", () => {
  it("Ctrl+Z in a text field undoes in the store, not in the field; Space there types", () => {
    store.commit("edit", (d) => void (d.name = "新"));
    const field = document.getElementById("field")!;
    field.focus();
    expect(press("z", { ctrlKey: true }, field).defaultPrevented).toBe(true);
    expect(store.draft.name).toBe("测试");
    expect(press("Z", { ctrlKey: true, shiftKey: true }, field).defaultPrevented).toBe(true);
    expect(store.draft.name).toBe("新");
    expect(press(" ", {}, field).defaultPrevented).toBe(false);
    expect(press("ArrowRight", {}, field).defaultPrevented).toBe(false);
    expect(player.time).toBe(0);
  });

  it("with a dialog open only Escape gets through; while hidden nothing does", () => {
    (document.getElementById("dlg-help") as HTMLDialogElement).setAttribute("open", "");
    expect(press(" ").defaultPrevented).toBe(false);
    expect(press("ArrowRight").defaultPrevented).toBe(false);
    expect(player.time).toBe(0);
    document.getElementById("dlg-help")!.removeAttribute("open");
    document.getElementById("editor")!.hidden = true;
    expect(press("ArrowRight").defaultPrevented).toBe(false);
    expect(press("z", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it.each([
    { keys: ["ArrowRight", "ArrowRight", "ArrowRight"], time: 6 },
    { keys: ["ArrowRight", "ArrowLeft"], time: 0 },
    { keys: ["ArrowLeft"], time: 0 },
    { keys: [...Array(10).fill("S+ArrowRight")], time: 1 },
    { keys: ["ArrowRight", "S+ArrowLeft"], time: 1.9 },
  ])("$keys → $time s", ({ keys, time }) => {
    for (const k of keys) {
      const shift = k.startsWith("S+");
      expect(press(shift ? k.slice(2) : k, { shiftKey: shift }).defaultPrevented).toBe(true);
    }
    expect(player.time).toBe(time);
  });

  it("R replays without taking the key; Delete and Q need a selection", () => {
    expect(press("r").defaultPrevented).toBe(false);
    expect(press("Delete").defaultPrevented).toBe(false);
    expect(press("q").defaultPrevented).toBe(false);
    select({ kind: "cue", id: "a" });
    expect(press("Delete").defaultPrevented).toBe(true);
    expect(store.draft.cues.map((c) => c.id)).toEqual(["b", "c"]);
  });

  it("Ctrl+/ opens the help dialog", () => {
    const dlg = document.getElementById("dlg-help") as HTMLDialogElement;
    dlg.showModal = vi.fn(() => dlg.setAttribute("open", ""));
    expect(press("/", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(dlg.showModal).toHaveBeenCalledOnce();
    press("/", { ctrlKey: true });
    expect(dlg.showModal).toHaveBeenCalledOnce();
  });
});

describe("texts", () => {
  it.each([
    [0, 30, false, "00:00:00.0 / 00:00:30"],
    [5.99, 30, false, "00:00:05.9 / 00:00:30"],
    [3725.25, 7200, false, "01:02:05.2 / 02:00:00"],
    [65.9, 30, true, "01:05 / 00:30"],
    [6000, 6100, true, "100:00 / 101:40"],
  ])("time %s of %s (tablet %s) reads %s", (t, d, tablet, want) => {
    expect(timeText(t, d, tablet)).toBe(want);
  });

  it("the save time is local 24-hour HH:MM:SS", () => {
    expect(clockText(new Date(2026, 0, 2, 9, 5, 3).getTime())).toBe("09:05:03");
    expect(clockText(new Date(2026, 0, 2, 21, 0, 59).getTime())).toBe("21:00:59");
  });
});
