import { describe, expect, it } from "vitest";
import type { Clip, Selection, TextItem } from "../model/types";
import { store } from "../model/store";
import { defaultBg, defaultTextStyle, type Style } from "../model/style";
import { addText, deleteItem, findItem, moveItem, setVolume, splitItem, trimItem } from "./items";
import { toggleTrack } from "./tracks";
import { clip, cue, material, openDraft, round, snapshot, spans, text } from "./testkit";

const withBg: Style = { ...defaultTextStyle, bg: { ...defaultBg } };
const audioSpans = () => spans(store.draft.audio);

describe("splitItem", () => {
  it.each([5.05, 14.95, 5.1, 14.9, 3, 20])("refuses %f on a 10 s clip at 5", (t) => {
    openDraft({ audio: [clip("a", 5, 10, { in: 1 })] });
    const before = snapshot();
    expect(splitItem({ kind: "audio", id: "a" }, t)).toBeNull();
    expect(snapshot()).toEqual(before);
  });

  it("continues the source in the second part", () => {
    openDraft({ visual: [clip("v", 5, 10, { in: 1, scale: 0.5, x: 0.2, y: 0 }), clip("w", 20, 1)] });
    const sel = splitItem({ kind: "visual", id: "v" }, 9)!;
    expect(sel.kind).toBe("visual");
    const [first, second] = store.draft.visual as Clip[];
    expect(first).toMatchObject({ id: "v", start: 5, duration: 4, in: 1 });
    expect(second).toEqual({ ...first, id: sel.id, start: 9, duration: 6, in: 5 });
    expect(store.draft.visual.map((c) => c.id)).toEqual(["v", sel.id, "w"]);
  });

  it("gives the second part of a text item a style of its own", () => {
    openDraft({ texts: [{ ...text("t", 0, 3), style: withBg }] });
    const before = structuredClone(store.draft.texts[0].style);
    const sel = splitItem({ kind: "text", id: "t" }, 1)!;
    const [a, b] = store.draft.texts;
    expect(b.id).toBe(sel.id);
    b.style.color = "#123456";
    b.style.bg!.color = "#654321";
    expect(a.style).toEqual(before);
  });

  it("hands cues to the cue split", () => {
    openDraft({ cues: [cue("c", 0, 2, "ab")] });
    const sel = splitItem({ kind: "cue", id: "c" }, 1)!;
    expect(sel).toEqual({ kind: "cue", id: store.draft.cues[1].id });
    expect(store.draft.cues.map((c) => c.text)).toEqual(["a", "b"]);
  });
});

describe("moveItem", () => {
  it.each([
    { name: "before is nearer", others: [[10, 10]], t: 12, at: 6 },
    { name: "after is nearer", others: [[10, 10]], t: 17, at: 20 },
    { name: "before would be negative", others: [[2, 10]], t: 3, at: 12 },
    { name: "into a gap too small", others: [[0, 5], [8, 12]], t: 5, at: 30 },
    { name: "into a gap that fits", others: [[0, 5], [9, 3]], t: 5.5, at: 5 },
    { name: "touching edges", others: [[0, 5], [9, 3]], t: 5, at: 5 },
    { name: "below zero", others: [], t: -3, at: 0 },
  ])("a 4 s clip: $name", ({ others, t, at }) => {
    openDraft({ audio: [...others.map(([s, d], k) => clip(`o${k}`, s, d)), clip("x", 30, 4)] });
    moveItem({ kind: "audio", id: "x" }, t, "drag:1");
    expect(round(store.draft.audio.find((c) => c.id === "x")!.start)).toBe(at);
    const starts = store.draft.audio.map((c) => c.start);
    expect(starts).toEqual([...starts].sort((a, b) => a - b));
  });

  it.each([
    { name: "before the previous end", t: 1, at: [3, 4] },
    { name: "past the next start", t: 9, at: [6, 7] },
    { name: "into the gap", t: 4.5, at: [4.5, 5.5] },
  ])("a cue: $name", ({ t, at }) => {
    openDraft({ cues: [cue("a", 0, 3), cue("b", 4, 5), cue("c", 7, 8)] });
    moveItem({ kind: "cue", id: "b" }, t, "k");
    expect(spans(store.draft.cues)[1]).toEqual(at);
  });

  it("commits one step even when the clip finds no room", () => {
    openDraft({ audio: [clip("a", 0, 5), clip("b", 8, 4), clip("x", 30, 4)] });
    const json = JSON.stringify(store.draft);
    moveItem({ kind: "audio", id: "x" }, 5, "k");
    expect(JSON.stringify(store.draft)).toBe(json);
    expect(store.undoStack).toHaveLength(1);
    store.undo();
    expect(JSON.stringify(store.draft)).toBe(json);
  });

  it("lets text items overlap but not start before 0", () => {
    openDraft({ texts: [text("t", 2, 3), text("u", 0, 5)] });
    moveItem({ kind: "text", id: "t" }, -2, "");
    expect(store.draft.texts[0].start).toBe(0);
  });
});

describe("trimItem", () => {
  const videos = [material("m", "video", 20), material("short", "video", 6), material("img", "image", 0)];

  it.each([
    {
      name: "start edge stops where the source begins",
      clips: [clip("x", 5, 10, { in: 2 })],
      edge: "start", t: 0, want: { start: 3, in: 0, duration: 12 },
    },
    {
      name: "start edge stops at the previous clip",
      clips: [clip("p", 0, 4), clip("x", 5, 5, { in: 3 })],
      edge: "start", t: 1, want: { start: 4, in: 2, duration: 6 },
    },
    {
      name: "start edge keeps 0.1 s",
      clips: [clip("x", 5, 5, { in: 3 })],
      edge: "start", t: 12, want: { start: 9.9, in: 7.9, duration: 0.1 },
    },
    {
      name: "end edge stops at the source's end",
      clips: [clip("x", 0, 5, { materialId: "short", in: 0.5 })],
      edge: "end", t: 100, want: { start: 0, duration: 5.5 },
    },
    {
      name: "image end edge stops at the next clip",
      clips: [clip("x", 0, 5, { materialId: "img" }), clip("n", 8, 1)],
      edge: "end", t: 100, want: { start: 0, duration: 8 },
    },
    {
      name: "image start edge reaches back freely, its in-point stays at 0",
      clips: [clip("x", 5, 5, { materialId: "img", in: 1 })],
      edge: "start", t: 1, want: { start: 1, in: 0, duration: 9 },
    },
    {
      name: "a clip whose material is gone is bounded by its neighbours only",
      clips: [clip("x", 0, 5, { materialId: "gone" })],
      edge: "end", t: 100, want: { start: 0, duration: 100 },
    },
    {
      name: "end edge before the start keeps 0.1 s",
      clips: [clip("x", 2, 5)],
      edge: "end", t: 0, want: { start: 2, duration: 0.1 },
    },
    {
      // 0.1 s would push the clip over its neighbour: it stays.
      name: "a clip shorter than 0.1 s behind a neighbour stays",
      clips: [clip("p", 0, 1), clip("x", 1, 0.05, { materialId: "img" })],
      edge: "start", t: 0.5, want: { start: 1, duration: 0.05 },
    },
  ])("clip: $name", ({ clips, edge, t, want }) => {
    openDraft({ materials: videos, visual: clips });
    trimItem({ kind: "visual", id: "x" }, edge, t, "");
    const got = store.draft.visual.find((c) => c.id === "x")!;
    for (const [k, v] of Object.entries(want)) expect(round(got[k as keyof Clip] as number), k).toBe(v);
  });

  it.each([
    { name: "start past the end keeps 0.1 s", edge: "start", t: 9, want: [4.9, 5] },
    { name: "start before the previous end", edge: "start", t: 0, want: [3, 5] },
    { name: "end before the start keeps 0.1 s", edge: "end", t: 0, want: [4, 4.1] },
    { name: "end past the next start", edge: "end", t: 9, want: [4, 7] },
    { name: "end into the gap", edge: "end", t: 6, want: [4, 6] },
  ])("cue: $name", ({ edge, t, want }) => {
    openDraft({ cues: [cue("a", 0, 3), cue("b", 4, 5), cue("c", 7, 8)] });
    trimItem({ kind: "cue", id: "b" }, edge, t, "");
    expect(spans(store.draft.cues)[1]).toEqual(want);
  });

  it.each([
    { name: "start edge", cues: [cue("a", 0, 1), cue("b", 1, 1.05)], edge: "start" },
    { name: "end edge", cues: [cue("b", 0, 0.05), cue("c", 0.08, 1)], edge: "end" },
  ])("a short imported cue never grows over its neighbour: $name", ({ cues, edge }) => {
    openDraft({ cues });
    const before = spans(store.draft.cues);
    trimItem({ kind: "cue", id: "b" }, edge, edge === "start" ? 0.5 : 0, "");
    expect(spans(store.draft.cues)).toEqual(before);
  });

  it("trims text items against 0 and 0.1 s only", () => {
    openDraft({ texts: [text("t", 1, 3), text("u", 0, 9)] });
    const sel: Selection = { kind: "text", id: "t" };
    trimItem(sel, "start", -1, "");
    expect(spans(store.draft.texts)[0]).toEqual([0, 4]);
    trimItem(sel, "start", 3.95, "");
    expect(spans(store.draft.texts)[0]).toEqual([3.9, 4]);
    trimItem(sel, "end", 0, "");
    expect(spans(store.draft.texts)[0]).toEqual([3.9, 4]);
    trimItem(sel, "end", 10, "");
    expect(spans(store.draft.texts)[0]).toEqual([3.9, 10]);
  });
});

describe("refusals", () => {
  const kinds = ["visual", "audio", "text", "cue"] as const;
  const ops: [string, (s: Selection) => unknown][] = [
    ["delete", (s) => deleteItem(s)],
    ["split", (s) => splitItem(s, 1.5)],
    ["move", (s) => moveItem(s, 5, "k")],
    ["trim", (s) => trimItem(s, "end", 2.5, "k")],
    ["volume", (s) => setVolume(s, 0.5, "k")],
  ];
  const full = () =>
    openDraft({
      audio: [clip("i", 0, 3)],
      visual: [clip("i", 0, 3)],
      texts: [text("i", 0, 3)],
      cues: [cue("i", 0, 3, "ab")],
    });

  for (const kind of kinds) {
    it.each(ops)(`%s on a locked ${kind} track or a missing item changes nothing`, (_, op) => {
      full();
      const before = snapshot();
      op({ kind, id: "missing" });
      store.draft.trackLock[kind] = true;
      op({ kind, id: "i" });
      store.draft.trackLock[kind] = false;
      expect(snapshot()).toEqual(before);
    });
  }

  it("addText refuses a locked text track", () => {
    full();
    store.draft.trackLock.text = true;
    expect(addText(0, defaultTextStyle)).toBeNull();
    expect(store.draft.texts).toHaveLength(1);
  });
});

describe("addText, findItem, deleteItem", () => {
  it("adds a 3 s text with a style of its own", () => {
    openDraft();
    const sel = addText(2, withBg)!;
    const item = findItem(sel) as TextItem;
    expect(Object.keys(item)).toEqual(["id", "text", "start", "duration", "style"]);
    expect(item).toMatchObject({ text: "默认文本", start: 2, duration: 3 });
    expect(item.style).toEqual(withBg);
    expect(item.style.bg).not.toBe(withBg.bg);
  });

  it("finds cues under any unknown kind and nothing without a selection", () => {
    openDraft({ cues: [cue("c", 0, 1)] });
    expect(findItem({ kind: "other" as Selection["kind"], id: "c" })).toBe(store.draft.cues[0]);
    expect(findItem(null)).toBeUndefined();
  });

  it("deletes a clip and keeps its material", () => {
    openDraft({ materials: [material("m", "audio", 5)], audio: [clip("a", 0, 3), clip("b", 3, 1)] });
    deleteItem({ kind: "audio", id: "a" });
    expect(audioSpans()).toEqual([[3, 4]]);
    expect(store.draft.materials).toHaveLength(1);
  });
});

describe("setVolume and toggleTrack", () => {
  it("sets a clip's volume within 0 to 2 in hundredths; one key is one undo step", () => {
    openDraft({ audio: [clip("a", 0, 3)], visual: [clip("v", 0, 3)] });
    const undo = store.undoStack.length;
    for (const [v, want] of [[0.504, 0.5], [2.7, 2], [-1, 0], [1.456, 1.46]]) {
      setVolume({ kind: "audio", id: "a" }, v, "vol:1");
      expect(store.draft.audio[0].volume).toBe(want);
    }
    setVolume({ kind: "visual", id: "v" }, 0.25, "vol:2");
    expect(store.draft.visual[0].volume).toBe(0.25);
    expect(store.undoStack.length).toBe(undo + 2);
    setVolume({ kind: "text", id: "a" }, 0.5, "vol:3");
    expect(store.undoStack.length).toBe(undo + 2);
  });

  it("flips one switch per commit, locked tracks included, and ignores switches a track lacks", () => {
    openDraft();
    store.draft.trackLock.audio = true;
    const undo = store.undoStack.length;
    toggleTrack("audio", "mute");
    toggleTrack("audio", "solo");
    toggleTrack("audio", "lock");
    toggleTrack("cue", "eye");
    expect(store.undoStack.length).toBe(undo + 4);
    expect([store.draft.trackMute.audio, store.draft.trackSolo.audio, store.draft.trackLock.audio, store.draft.trackHide.cue]).toEqual([true, true, false, true]);
    const before = snapshot();
    toggleTrack("audio", "eye");
    toggleTrack("text", "mute");
    toggleTrack("cue", "solo");
    expect(snapshot()).toEqual(before);
  });
});
