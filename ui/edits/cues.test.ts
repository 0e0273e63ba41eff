import { afterEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { insertCue, mergeCueWithNext, setCueText, splitCue } from "./cues";
import { cue, openDraft, snapshot, spans } from "./testkit";

const texts = () => store.draft.cues.map((c) => c.text);

describe("splitCue", () => {
  // A cue [10, 12) holding four Chinese characters.
  const four = () => openDraft({ cues: [cue("a", 10, 12, "一二三四"), cue("b", 13, 14, "后")] });

  it.each([
    { t: 11, caret: undefined, at: 11, parts: ["一二", "三四"] },
    { t: 20, caret: 1, at: 10.5, parts: ["一", "二三四"] },
    { t: 11, caret: 0, at: 11, parts: ["", "一二三四"] },
    { t: 11, caret: 4, at: 11, parts: ["一二三四", ""] },
    // 0.1 s inside counts as outside: the caret decides.
    { t: 10.1, caret: 2, at: 11, parts: ["一二", "三四"] },
    { t: 11.9, caret: 3, at: 11.5, parts: ["一二三", "四"] },
    { t: 10.15, caret: undefined, at: 10.15, parts: ["", "一二三四"] },
  ])("at $t with caret $caret splits at $at", ({ t, caret, at, parts }) => {
    four();
    const id = splitCue(0, t, caret);
    expect(id).toBe(store.draft.cues[1].id);
    expect(spans(store.draft.cues)).toEqual([[10, at], [at, 12], [13, 14]]);
    expect(texts()).toEqual([...parts, "后"]);
    expect(Object.keys(store.draft.cues[1])).toEqual(["id", "start", "end", "text"]);
  });

  it.each([
    { t: 20, caret: 0 },
    { t: 20, caret: 4 },
    { t: 20, caret: undefined },
    { t: 10.1, caret: undefined },
    { t: 11.9, caret: null },
  ])("refuses at $t with caret $caret", ({ t, caret }) => {
    four();
    const before = snapshot();
    expect(splitCue(0, t, caret)).toBeNull();
    expect(snapshot()).toEqual(before);
  });

  it("refuses a one-character cue with the time outside, a missing index and a locked track", () => {
    openDraft({ cues: [cue("a", 0, 1, "字")] });
    const before = snapshot();
    expect(splitCue(0, 5, 1)).toBeNull();
    expect(splitCue(3, 0.5)).toBeNull();
    store.draft.trackLock.cue = true;
    expect(splitCue(0, 0.5)).toBeNull();
    store.draft.trackLock.cue = false;
    expect(snapshot()).toEqual(before);
  });

  it("counts surrogate pairs as one character and never cuts one in half", () => {
    openDraft({ cues: [cue("a", 0, 4, "😀a😀b")] });
    splitCue(0, 9, 1);
    expect(texts()).toEqual(["😀", "a😀b"]);
    expect(store.draft.cues[0].end).toBe(1);
    openDraft({ cues: [cue("a", 0, 4, "😀😀😀😀")] });
    splitCue(0, 1);
    expect(texts()).toEqual(["😀", "😀😀😀"]);
  });

  it("trims blanks at the cut from both parts", () => {
    openDraft({ cues: [cue("a", 0, 2, "hello   world")] });
    splitCue(0, 9, 7);
    expect(texts()).toEqual(["hello", "world"]);
  });

  it("is one undo step", () => {
    openDraft({ cues: [cue("a", 10, 12, "一二三四")] });
    const before = JSON.stringify(store.draft);
    splitCue(0, 11);
    store.undo();
    expect(JSON.stringify(store.draft)).toBe(before);
  });
});

describe("mergeCueWithNext", () => {
  it.each([
    ["hello", "world", "hello world"],
    ["你好", "世界", "你好世界"],
    ["好。", "World", "好。World"],
    ["1", "2", "1 2"],
    ["end.", "Next", "end.Next"],
    ["", "x", "x"],
  ])("%s + %s gives %s", (a, b, joined) => {
    openDraft({ cues: [cue("a", 0, 1, a), cue("b", 1.5, 3, b)] });
    expect(mergeCueWithNext(0)).toBe(true);
    expect(store.draft.cues).toEqual([cue("a", 0, 3, joined)]);
  });

  it.each([-1, 1, 5])("refuses index %i and leaves the draft alone", (i) => {
    openDraft({ cues: [cue("a", 0, 1, "a"), cue("b", 1.5, 3, "b")] });
    const before = snapshot();
    expect(mergeCueWithNext(i)).toBe(false);
    expect(snapshot()).toEqual(before);
  });

  it("refuses on a locked track", () => {
    openDraft({ cues: [cue("a", 0, 1, "a"), cue("b", 1.5, 3, "b")] });
    store.draft.trackLock.cue = true;
    expect(mergeCueWithNext(0)).toBe(false);
    expect(store.draft.cues).toHaveLength(2);
  });
});

describe("insertCue", () => {
  it.each([
    // After a cue ending at 5: the next cue's start decides between the gap and halving.
    { name: "next at 9", cues: [[0, 5], [9, 10]], i: 0, t: 0, result: [[0, 5], [5, 7], [9, 10]] },
    { name: "next at 6", cues: [[0, 5], [6, 10]], i: 0, t: 0, result: [[0, 5], [5, 6], [6, 10]] },
    { name: "last cue", cues: [[0, 5]], i: 0, t: 0, result: [[0, 5], [5, 7]] },
    { name: "next at 5.2 halves", cues: [[4, 5], [5.2, 6]], i: 0, t: 0, result: [[4, 4.5], [4.5, 5], [5.2, 6]] },
    // 5.3 − 5 is a hair under 0.3 in floating point and must still count as the full gap.
    { name: "gap of exactly 0.3", cues: [[4, 5], [5.3, 6]], i: 0, t: 0, result: [[4, 5], [5, 5.3], [5.3, 6]] },
    { name: "gap of 0.29 halves", cues: [[4, 5], [5.29, 6]], i: 0, t: 0, result: [[4, 4.5], [4.5, 5], [5.29, 6]] },
    // 1.3 − 1.1 is a hair under 0.2.
    { name: "0.2 s cue can be halved", cues: [[1.1, 1.3], [1.4, 2]], i: 0, t: 0, result: [[1.1, 1.2], [1.2, 1.3], [1.4, 2]] },
    { name: "at t before a cue", cues: [[4, 5]], i: -1, t: 3, result: [[3, 4], [4, 5]] },
    { name: "at t, at most 2 s", cues: [[9, 10]], i: -1, t: 3, result: [[3, 5], [9, 10]] },
    { name: "at t with no cues", cues: [], i: -1, t: 1, result: [[1, 3]] },
    // 0.3 − 0.2 is a hair under 0.1.
    { name: "at t exactly 0.1 before a cue", cues: [[0.3, 4]], i: -1, t: 0.2, result: [[0.2, 0.3], [0.3, 4]] },
    { name: "past the last index", cues: [[0, 1]], i: 7, t: 2, result: [[0, 1], [2, 4]] },
  ])("$name", ({ cues, i, t, result }) => {
    openDraft({ cues: cues.map(([s, e], k) => cue(`c${k}`, s, e, `t${k}`)) });
    const id = insertCue(i, t);
    expect(id).not.toBeNull();
    expect(spans(store.draft.cues)).toEqual(result);
    const made = store.draft.cues.find((c) => c.id === id)!;
    expect(made.text).toBe("");
    expect(Object.keys(made)).toEqual(["id", "start", "end", "text"]);
  });

  it.each([
    { name: "next at 3.05", cues: [[3.05, 4]], i: -1, t: 3 },
    { name: "t inside a cue", cues: [[2, 4]], i: -1, t: 3 },
    { name: "short gap and a cue under 0.2 s", cues: [[4.9, 5.05], [5.1, 6]], i: 0, t: 0 },
  ])("refuses: $name", ({ cues, i, t }) => {
    openDraft({ cues: cues.map(([s, e], k) => cue(`c${k}`, s, e)) });
    const before = snapshot();
    expect(insertCue(i, t)).toBeNull();
    expect(snapshot()).toEqual(before);
  });

  it("refuses on a locked track", () => {
    openDraft({ cues: [cue("a", 0, 1)] });
    store.draft.trackLock.cue = true;
    expect(insertCue(0, 0)).toBeNull();
    expect(store.draft.cues).toHaveLength(1);
  });
});

describe("setCueText", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("coalesces a burst of typing in one cue into one undo step, two cues into two", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
    openDraft({ cues: [cue("a", 0, 1, "原"), cue("b", 2, 3, "旧")] });
    for (let k = 1; k <= 10; k++) {
      setCueText("a", "新".repeat(k));
      vi.advanceTimersByTime(100);
    }
    expect(store.undoStack).toHaveLength(1);
    setCueText("b", "x");
    vi.advanceTimersByTime(100);
    setCueText("a", "y");
    expect(store.undoStack).toHaveLength(3);
    store.undo();
    store.undo();
    store.undo();
    expect(texts()).toEqual(["原", "旧"]);
  });

  it("a pause longer than the window starts a new step", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
    openDraft({ cues: [cue("a", 0, 1, "原")] });
    setCueText("a", "一");
    vi.advanceTimersByTime(1600);
    setCueText("a", "二");
    expect(store.undoStack).toHaveLength(2);
  });

  it("ignores a missing cue and a locked track", () => {
    openDraft({ cues: [cue("a", 0, 1, "原")] });
    const before = snapshot();
    setCueText("gone", "x");
    store.draft.trackLock.cue = true;
    setCueText("a", "x");
    store.draft.trackLock.cue = false;
    expect(snapshot()).toEqual(before);
  });
});
