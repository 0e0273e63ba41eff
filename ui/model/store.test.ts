import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newDraft } from "./draft";
import { DraftStore, SAVE_RETRY_MS, type ChangeKind, type SaveState } from "./store";
import type { Draft } from "./types";

/** A stand-in for write_text_atomic whose writes end when the test says so. */
class FakeDisk {
  writes: { path: string; content: string; at: number; end(error?: string): void }[] = [];
  auto: "ok" | "manual" | string = "ok";

  write = (path: string, content: string): Promise<void> =>
    new Promise((resolve, reject) => {
      const end = (error?: string) => (error === undefined ? resolve() : reject(new Error(error)));
      this.writes.push({ path, content, at: Date.now(), end });
      if (this.auto === "ok") end();
      else if (this.auto !== "manual") end(this.auto);
    });

  get last(): Draft {
    return JSON.parse(this.writes[this.writes.length - 1].content) as Draft;
  }
}

const T0 = 1_700_000_000_000;
let disk: FakeDisk;
let store: DraftStore;
let kinds: ChangeKind[];
let states: [SaveState, string?][];

function setup(): void {
  disk = new FakeDisk();
  store = new DraftStore(disk.write);
  kinds = [];
  states = [];
  store.on((k) => kinds.push(k));
  store.onSaveState = (...s) => void states.push(s);
}

function open(cues = 1, discard = false): void {
  const draft = newDraft("d");
  for (let i = 0; i < cues; i++) draft.cues.push({ id: `c${i}`, start: i, end: i + 1, text: "" });
  store.load({ dir: "/drafts/D", draft }, { discard });
  kinds = [];
}

const setText = (text: string, key = "cue-text:c0") =>
  store.commit("edit", (d) => void (d.cues[0].text = text), key);

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
  setup();
});
afterEach(() => vi.useRealTimers());

describe("undo steps", () => {
  // Each step: wait this many ms, then commit with this key ("" = none), or call breakCoalesce.
  it.each([
    { what: "same key 200 ms apart", steps: [[0, "k"], [200, "k"]], undoSteps: 1 },
    { what: "same key 1600 ms apart", steps: [[0, "k"], [1600, "k"]], undoSteps: 2 },
    { what: "ten commits 1000 ms apart slide the window", steps: Array.from({ length: 10 }, () => [1000, "k"]), undoSteps: 1 },
    { what: "a keyless commit after a keyed one", steps: [[0, "k"], [10, ""]], undoSteps: 2 },
    { what: "two keyless commits", steps: [[0, ""], [10, ""]], undoSteps: 2 },
    { what: "breakCoalesce between keyed commits", steps: [[0, "k"], [10, "break"], [10, "k"]], undoSteps: 2 },
    { what: "different keys", steps: [[0, "k"], [10, "j"], [10, "k"]], undoSteps: 3 },
  ] as { what: string; steps: [number, string][]; undoSteps: number }[])("$what", ({ steps, undoSteps }) => {
    open();
    let n = 0;
    for (const [wait, key] of steps) {
      vi.advanceTimersByTime(wait);
      if (key === "break") store.breakCoalesce();
      else setText(`t${++n}`, key);
    }
    expect(store.undoStack.length).toBe(undoSteps);
  });

  it("typing twice 200 ms apart undoes to before the first and redoes the second", () => {
    open();
    setText("a");
    vi.advanceTimersByTime(200);
    setText("ab");
    store.undo();
    expect(store.draft.cues[0].text).toBe("");
    store.redo();
    expect(store.draft.cues[0].text).toBe("ab");
    expect(kinds).toEqual(["edit", "edit", "undo", "undo"]);
  });

  it("keeps 300 snapshots, oldest dropped", () => {
    open();
    for (let i = 1; i <= 301; i++) store.commit("structure", (d) => void (d.cues[0].text = `s${i}`));
    expect(store.undoStack.length).toBe(300);
    for (let i = 0; i < 300; i++) store.undo();
    expect(store.draft.cues[0].text).toBe("s1");
    expect(store.canUndo()).toBe(false);
    const before = kinds.length;
    store.undo();
    expect(kinds.length).toBe(before);
    expect(store.redoStack.length).toBe(300);
  });

  it("a commit after an undo empties redo, also when coalesced", () => {
    open();
    setText("a", "k");
    setText("b", "j");
    store.undo();
    expect(store.canRedo()).toBe(true);
    setText("c", "j");
    expect(store.canRedo()).toBe(false);
    store.undo();
    setText("d", "");
    expect(store.canRedo()).toBe(false);
  });

  it("work spread over time is one step from its first change to its end", () => {
    open();
    setText("before", "k");
    const work = store.startWork();
    vi.advanceTimersByTime(5000);
    // Before the work's first change: a step of its own, which the work's first change does not join.
    setText("user", "k");
    const push = (id: string) => work.act(() => store.commit("structure", (d) => void d.cues.push({ id, start: 9, end: 10, text: "" })));
    push("w1");
    vi.advanceTimersByTime(5000);
    push("w2");
    work.end();
    setText("after", "");
    expect(store.undoStack.length).toBe(4);
    store.undo();
    store.undo();
    expect([store.draft.cues.length, store.draft.cues[0].text]).toEqual([1, "user"]);
  });

  it("an edit of someone else's during the work first completes the work's step, then makes its own", () => {
    open();
    setText("a", "k");
    const stops: string[] = [];
    const work = store.startWork((why) => stops.push(why));
    const push = (id: string) => work.act(() => store.commit("structure", (d) => void d.cues.push({ id, start: 9, end: 10, text: "" })));
    const left = ["w2", "w3"];
    work.finish = () => {
      for (const id of left.splice(0)) push(id);
    };
    push("w1");
    // Typed with the key of the typing before the work: it joins neither that step nor the work's.
    setText("ab", "k");
    setText("abc", "k");
    expect([work.completed, work.stopped, stops]).toEqual([true, false, []]);
    // The work goes on to its end, its later changes steps of their own; there are none left here.
    work.end();
    const ids = () => store.draft.cues.map((c) => c.id).join();
    expect([ids(), store.draft.cues[0].text]).toEqual(["c0,w1,w2,w3", "abc"]);
    store.undo();
    expect([ids(), store.draft.cues[0].text]).toEqual(["c0,w1,w2,w3", "a"]);
    store.undo();
    expect([ids(), store.draft.cues[0].text]).toEqual(["c0", "a"]);
    // A commit of the work's after it was completed is a step of its own.
    store.redo();
    store.redo();
    work.act(() => store.commit("structure", (d) => void d.cues.push({ id: "late", start: 11, end: 12, text: "" })));
    store.undo();
    expect([ids(), store.draft.cues[0].text]).toEqual(["c0,w1,w2,w3", "abc"]);
  });

  it("an edit while the work has changed nothing yet does not complete it", () => {
    open();
    const work = store.startWork();
    let finished = false;
    work.finish = () => void (finished = true);
    setText("typed", "k");
    work.act(() => store.commit("structure", (d) => void d.cues.push({ id: "w", start: 9, end: 10, text: "" })));
    expect([finished, work.completed]).toEqual([false, false]);
    store.undo();
    expect(store.draft.cues.map((c) => c.text + c.id).join()).toBe("typedc0");
  });

  it.each([
    ["an undo", () => store.undo(), "undo"],
    ["a load", () => store.load({ dir: "/drafts/E", draft: newDraft("e") }, { discard: true }), "load"],
  ] as const)("%s stops work under way; what it did is one step, and it makes no step after", (_, act, why) => {
    open();
    setText("a");
    const stops: string[] = [];
    const work = store.startWork((r) => stops.push(r));
    work.act(() => store.commit("structure", (d) => void (d.cues[0].text = "w1")));
    work.act(() => store.commit("structure", (d) => void (d.cues[0].text = "w2")));
    act();
    expect(stops).toEqual([why]);
    expect(work.stopped).toBe(true);
    if (why === "undo") expect(store.draft.cues[0].text).toBe("a");
    // A second undo right after goes on to the step before.
    store.undo();
    if (why === "undo") expect(store.draft.cues[0].text).toBe("");
    // A new work can start; the old one's end changes nothing.
    store.startWork().end();
    work.end();
  });

  it("an undo while work has changed nothing yet only stops it", () => {
    open();
    setText("a");
    const work = store.startWork();
    store.undo();
    expect([work.stopped, store.draft.cues[0].text, store.canRedo()]).toEqual([true, "a", false]);
  });

  it("undo replaces the draft with a fresh object and breaks coalescing", () => {
    open();
    setText("a", "k");
    const old = store.draft;
    store.undo();
    expect(store.draft).not.toBe(old);
    store.redo();
    setText("b", "k");
    expect(store.undoStack.length).toBe(2);
  });
});

describe("listeners", () => {
  it("run in the order added and can be removed", () => {
    const seen: string[] = [];
    const offA = store.on((k) => seen.push(`a:${k}`));
    store.on((k) => seen.push(`b:${k}`));
    open();
    setText("x");
    offA();
    store.undo();
    expect(seen).toEqual(["a:load", "b:load", "a:edit", "b:edit", "b:undo"]);
  });

  it("a throwing listener does not keep the change from being saved", async () => {
    open();
    store.on(() => {
      throw new Error("view bug");
    });
    expect(() => setText("x")).toThrow("view bug");
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.length).toBe(1);
  });
});

describe("autosave", () => {
  it("three commits within 800 ms give one write, 800 ms after the last, stamped with its time", async () => {
    open();
    setText("a");
    await vi.advanceTimersByTimeAsync(300);
    setText("b", "");
    await vi.advanceTimersByTimeAsync(300);
    setText("c", "");
    await vi.advanceTimersByTimeAsync(799);
    expect(disk.writes.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes.length).toBe(1);
    expect(disk.writes[0].path).toBe("/drafts/D/draft.json");
    expect(disk.writes[0].at).toBe(T0 + 1400);
    expect(disk.last.updatedAt).toBe(T0 + 1400);
    expect(disk.last.cues[0].text).toBe("c");
    expect(store.draft.updatedAt).toBe(T0 + 1400);
    expect(states).toEqual([["saving"], ["saved"]]);
    expect(store.dirty).toBe(false);
    expect(store.lastSavedAt).toBe(T0 + 1400);
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.writes.length).toBe(1);
  });

  it("a failed write reports the host's text, stays dirty, and is tried again by itself until it succeeds", async () => {
    open();
    const full = "/drafts/D/draft.json: No space left on device (os error 28)";
    disk.auto = full;
    setText("a");
    await vi.advanceTimersByTimeAsync(800);
    expect(states).toEqual([["saving"], ["error", full]]);
    expect(store.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS - 1);
    expect(disk.writes.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes.length).toBe(2);
    expect(states.at(-1)).toEqual(["error", full]);
    // Space comes back: the next try writes the edits and the status clears, with no new edit.
    disk.auto = "ok";
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(disk.writes.length).toBe(3);
    expect(disk.last.cues[0].text).toBe("a");
    expect(store.dirty).toBe(false);
    expect(states.at(-1)).toEqual(["saved"]);
    await vi.advanceTimersByTimeAsync(10 * SAVE_RETRY_MS);
    expect(disk.writes.length).toBe(3);
  });

  it("an edit after a failed write saves at its own 800 ms; a draft loaded over a failed one stops the tries", async () => {
    open();
    disk.auto = "full";
    setText("a");
    await vi.advanceTimersByTimeAsync(800);
    setText("b", "");
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.length).toBe(2);
    expect(JSON.parse(disk.writes[1].content).cues[0].text).toBe("b");
    open(1, true);
    await vi.advanceTimersByTimeAsync(10 * SAVE_RETRY_MS);
    expect(disk.writes.length).toBe(2);
  });

  it("changes the user gives up are not written by a later try", async () => {
    open();
    disk.auto = "full";
    setText("a");
    await vi.advanceTimersByTimeAsync(800);
    store.discardChanges();
    disk.auto = "ok";
    await vi.advanceTimersByTimeAsync(10 * SAVE_RETRY_MS);
    expect(disk.writes.length).toBe(1);
    expect(store.unsaved).toBe(false);
  });

  it("save answers whether the latest change is on disk, and rejects with the host's text", async () => {
    open();
    expect(await store.save()).toBe(true); // clean
    setText("a");
    expect(await store.save()).toBe(true);
    disk.auto = "manual";
    setText("b", "");
    const during = store.save();
    await vi.advanceTimersByTimeAsync(0);
    setText("c", ""); // arrives while "b" is being written
    disk.writes.at(-1)!.end();
    expect(await during).toBe(false);
    expect(store.dirty).toBe(true);
    disk.auto = "/drafts/D/draft.json: Is a directory (os error 21)";
    await expect(store.save()).rejects.toThrow("/drafts/D/draft.json: Is a directory (os error 21)");
    expect(store.dirty).toBe(true);
    expect(store.unsaved).toBe(true);
    expect(store.draft.cues[0].text).toBe("c");
  });

  it("save on the initial store writes nothing and calls no callback", async () => {
    store.commit("edit", (d) => void (d.name = "x"));
    await store.save();
    await vi.advanceTimersByTimeAsync(1000);
    expect(disk.writes).toEqual([]);
    expect(states).toEqual([]);
  });

  it("save of a clean draft writes nothing", async () => {
    open();
    await store.save();
    expect(disk.writes).toEqual([]);
  });

  it("load leaves a pending timer that finds nothing to write", async () => {
    open();
    setText("a");
    open(1, true);
    expect(store.undoStack).toEqual([]);
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes).toEqual([]);
  });

  it("a failed write of the previous draft does not mark the loaded one dirty", async () => {
    open();
    disk.auto = "manual";
    setText("a");
    await vi.advanceTimersByTimeAsync(800);
    open(1, true);
    disk.writes[0].end("gone");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.dirty).toBe(false);
  });

  it("writes one at a time, each save resolving only once the latest change is written", async () => {
    open();
    disk.auto = "manual";
    setText("a");
    const first = store.save();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.writes.length).toBe(1);

    setText("b", "");
    let doneX = false;
    let doneY = false;
    const x = store.save().then(() => (doneX = true));
    const y = store.save().then(() => (doneY = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.writes.length).toBe(1); // the second write waits for the first

    disk.writes[0].end();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.writes.length).toBe(2);
    expect(JSON.parse(disk.writes[1].content).cues[0].text).toBe("b");
    expect([doneX, doneY]).toEqual([false, false]);

    disk.writes[1].end();
    await Promise.all([x, y]);
    expect(disk.writes.length).toBe(2);
    expect(store.dirty).toBe(false);
  });

  it("a change during a write is written after it", async () => {
    open();
    disk.auto = "manual";
    setText("a");
    await vi.advanceTimersByTimeAsync(800);
    setText("b", "");
    expect(store.dirty).toBe(true);
    disk.writes[0].end();
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.writes.length).toBe(2);
    disk.writes[1].end();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(disk.writes[1].content).cues[0].text).toBe("b");
    expect(store.dirty).toBe(false);
  });
});

describe("autosave while changes keep coming", () => {
  /** Types one character every `gap` ms for `ms` ms, ending each write `writeMs` after it starts. */
  async function typeFor(ms: number, gap: number, writeMs: number | "auto"): Promise<string[]> {
    disk.auto = writeMs === "auto" ? "ok" : "manual";
    const typed: string[] = [];
    let text = "";
    for (let t = 0; t < ms; t += gap) {
      text += "x";
      setText(text);
      typed.push(text);
      for (let step = 0; step < gap; step++) {
        await vi.advanceTimersByTimeAsync(1);
        if (writeMs !== "auto") for (const w of disk.writes) if (Date.now() - w.at === writeMs) w.end();
      }
    }
    return typed;
  }

  it("a save starts at the latest 2 s after the first unsaved change, with the newest text", async () => {
    open();
    await typeFor(6000, 35, "auto");
    expect(disk.writes.length).toBeGreaterThanOrEqual(2);
    expect(disk.writes[0].at).toBe(T0 + 2000);
    // Each write holds everything typed up to the moment it started.
    for (const w of disk.writes) {
      const n = Math.floor((w.at - T0) / 35) + 1;
      expect(JSON.parse(w.content).cues[0].text).toBe("x".repeat(n));
    }
    // The first change after a write is taken within 2 s of it.
    for (let i = 1; i < disk.writes.length; i++) {
      expect(disk.writes[i].at - disk.writes[i - 1].at).toBeLessThanOrEqual(2000 + 35);
    }
    expect(store.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(800);
    expect(disk.last.cues[0].text).toBe("x".repeat(Math.ceil(6000 / 35)));
    expect(store.dirty).toBe(false);
  });

  it("an autosave runs in the slot it is given, with the draft as it is then; an explicit save does not wait", async () => {
    open();
    const slots: Array<() => void> = [];
    store.autosaveSlot = (run) => void slots.push(run);
    setText("a");
    await vi.advanceTimersByTimeAsync(800);
    expect([slots.length, disk.writes.length]).toEqual([1, 0]);
    setText("ab");
    slots.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.writes.map((w) => JSON.parse(w.content).cues[0].text)).toEqual(["ab"]);
    // The write took the later key too: its own timer finds nothing to do.
    await vi.advanceTimersByTimeAsync(5000);
    for (const run of slots.splice(0)) run();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.writes).toHaveLength(1);
    setText("abc");
    await store.save();
    expect(disk.last.cues[0].text).toBe("abc");
    expect(slots).toHaveLength(0);
  });

  it("a slow write is never overlapped: the next one starts when it ends, with the newest state", async () => {
    open();
    await typeFor(9000, 35, 3000);
    let inFlight = 0;
    const events = disk.writes.flatMap((w, i) => [
      { t: w.at, d: 1, i },
      { t: w.at + 3000, d: -1, i },
    ]);
    events.sort((a, b) => a.t - b.t || a.d - b.d);
    for (const e of events) {
      inFlight += e.d;
      expect(inFlight).toBeLessThanOrEqual(1);
    }
    expect(disk.writes[0].at).toBe(T0 + 2000);
    expect(disk.writes[1].at).toBe(T0 + 5000); // right when the first ended: its changes were overdue
    expect(JSON.parse(disk.writes[1].content).cues[0].text).toBe("x".repeat(Math.floor(5000 / 35) + 1));
  });

  it("quiet typing keeps the 800 ms delay, and the bound counts from the first change after a write", async () => {
    open();
    setText("a");
    await vi.advanceTimersByTimeAsync(700);
    setText("ab");
    await vi.advanceTimersByTimeAsync(700);
    setText("abc");
    await vi.advanceTimersByTimeAsync(599);
    expect(disk.writes.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes.map((w) => w.at - T0)).toEqual([2000]);
    await vi.advanceTimersByTimeAsync(500);
    setText("abcd");
    await vi.advanceTimersByTimeAsync(799);
    expect(disk.writes.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes.map((w) => w.at - T0)).toEqual([2000, 3300]);
  });
});

describe("loading over unsaved changes", () => {
  it.each([
    { what: "a change not yet written", disk: "ok", wait: 0, refused: true },
    { what: "a write still under way", disk: "manual", wait: 800, refused: true },
    { what: "a write that failed", disk: "gone", wait: 800, refused: true },
    { what: "everything written", disk: "ok", wait: 800, refused: false },
  ])("$what: refused = $refused, and always allowed with discard", async ({ disk: mode, wait, refused }) => {
    open();
    disk.auto = mode;
    setText("mine");
    await vi.advanceTimersByTimeAsync(wait);
    const other = { dir: "/drafts/E", draft: newDraft("e") };
    if (refused) {
      expect(() => store.load(other)).toThrow("当前草稿还有没保存的修改");
      expect(store.dir).toBe("/drafts/D");
      expect(store.draft.cues[0].text).toBe("mine");
      expect(store.canUndo()).toBe(true);
    }
    store.load(other, { discard: true });
    expect(store.dir).toBe("/drafts/E");
  });
});

describe("a closed draft", () => {
  it("takes no commit, undo or redo, so nothing writes it again; a save of what came before still goes out", async () => {
    open();
    setText("before the close");
    store.commit("edit", (d) => void (d.name = "二"));
    store.undo();
    store.close();
    expect(store.opening).toBeNull();
    expect(() => setText("after the close")).toThrow("草稿已经关上了");
    store.undo();
    store.redo();
    await vi.advanceTimersByTimeAsync(10 * SAVE_RETRY_MS);
    expect(disk.writes).toHaveLength(1);
    expect([disk.last.cues[0].text, disk.last.name, store.draft.name]).toEqual(["before the close", "d", "d"]);
    expect([store.dirty, store.unsaved]).toEqual([false, false]);
    open();
    setText("opened again");
    expect(store.opening).not.toBeNull();
  });
});

describe("a change that throws", () => {
  it.each([
    { what: "before touching the draft", key: "", breakAt: 0 },
    { what: "halfway, as a new undo step", key: "", breakAt: 2 },
    { what: "halfway, inside a coalescing burst", key: "cue-text:c0", breakAt: 2 },
  ])("$what leaves draft, stacks and coalescing as they were", async ({ key, breakAt }) => {
    open(3);
    setText("a", key);
    store.commit("structure", (d) => void d.cues.splice(2, 1));
    store.undo(); // something on the redo stack too
    setText("b", key);
    await vi.advanceTimersByTimeAsync(800);
    const draft = store.draft;
    const json = JSON.stringify(draft);
    const undo = [...store.undoStack];
    const redo = [...store.redoStack];
    const { lastKey, lastAt } = store;
    const writes = disk.writes.length;
    kinds = [];
    expect(() =>
      store.commit(
        "structure",
        (d) => {
          if (breakAt > 0) {
            d.cues[0].text = "half";
            d.cues.splice(1, 1);
            d.name = "改了一半";
          }
          throw new Error("bad edit");
        },
        key,
      ),
    ).toThrow("bad edit");
    expect(store.draft).toBe(draft);
    expect(JSON.stringify(store.draft)).toBe(json);
    expect(store.undoStack).toEqual(undo);
    expect(store.redoStack).toEqual(redo);
    expect([store.lastKey, store.lastAt]).toEqual([lastKey, lastAt]);
    expect(store.dirty).toBe(false);
    expect(kinds).toEqual(breakAt > 0 ? ["structure"] : []);
    await vi.advanceTimersByTimeAsync(2000);
    expect(disk.writes.length).toBe(writes);
    // The next commits and undos work from the restored state.
    setText("c", "");
    store.undo();
    expect(JSON.stringify(store.draft)).toBe(json);
  });
});

it("waveformPath joins the draft folder, waveform and the material id", () => {
  open();
  expect(store.waveformPath("m1")).toBe("/drafts/D/waveform/m1.bin");
});
