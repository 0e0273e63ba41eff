import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { formatTime } from "../model/draft";
import { store } from "../model/store";
import { clip, cue, material, openDraft } from "../edits/testkit";
import { player } from "../playback/player";
import { cueList } from "../timeline/cuelist";
import { onEditorKey } from "./commands";
import { TYPING_MAX_WAIT_MS, TYPING_PAUSE_MS, timeline } from "../timeline/timeline";
import { afterNextFrame, followSelection, onStoreChange, showTyped, updateViews, viewsDue } from "./editor";
import { inspector } from "./inspector";
import { getSelection, onSelectionChange, select } from "./state";

let frames: FrameRequestCallback[] = [];
const runFrame = () => {
  const due = frames;
  frames = [];
  for (const f of due) f(performance.now());
};
const timeText = () => document.getElementById("time")!.textContent ?? "";

let off: () => void = () => {};

beforeEach(() => {
  document.body.innerHTML = `
    <div id="editor"><span id="time">00:00:00.0 / 00:00:00</span><span id="cue-count"></span><input id="draft-name" />
      <select id="ratio"><option>16:9</option></select><button id="btn-undo"></button><button id="btn-redo"></button>
      <div id="materials"></div></div>`;
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  openDraft({ materials: [material("m", "video", 60)] });
  off = store.on(onStoreChange);
  void player.seek(0);
});

afterEach(() => {
  off();
  runFrame();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the views follow the store once a frame", () => {
  it("many commits in one frame render the cue list once, at the frame", () => {
    const render = vi.spyOn(cueList, "render");
    for (let i = 0; i < 30; i++) {
      store.commit("structure", (d) => {
        d.visual.push(clip(`v${i}`, i * 2, 2));
      });
    }
    store.commit("edit", (d) => {
      d.cues.push(cue("c", 1, 2, "字"));
    });
    expect(render).not.toHaveBeenCalled();
    runFrame();
    expect(render).toHaveBeenCalledTimes(1);
    expect(document.getElementById("cue-count")!.textContent).toBe("1 条");
    runFrame();
    expect(render).toHaveBeenCalledTimes(1);
  });

  it("a timeline draw asked for before a commit is made once in that frame, by the views", () => {
    const hooks = timeline.hooks;
    timeline.hooks = { ...hooks, viewsDue };
    try {
      const draw = vi.spyOn(timeline, "draw");
      // A picture of a clip arrives, then a clip is placed: both before the frame.
      timeline.request();
      store.commit("structure", (d) => void d.visual.push(clip("v", 0, 2)));
      runFrame();
      expect(draw).toHaveBeenCalledTimes(1);
      // A commit made during a frame is shown by the next: that frame's own draw is not held.
      timeline.request();
      const during = performance.now() + 1000;
      store.commit("structure", (d) => void d.visual.push(clip("w", 2, 2)));
      expect(viewsDue(during - 2000)).toBe(false);
      expect(viewsDue(during)).toBe(true);
      runFrame();
      expect(draw).toHaveBeenCalledTimes(2);
      expect(viewsDue(during)).toBe(false);
    } finally {
      timeline.hooks = hooks;
    }
  });

  it("the total time follows an import without a seek", () => {
    store.commit("structure", (d) => {
      d.visual.push(clip("v", 0, 42));
    });
    runFrame();
    expect(timeText()).toBe(`${formatTime(0, true).slice(0, 10)} / ${formatTime(42)}`);
  });

  it("the ratio and the draft's name are given a value only when the draft's differs (the engine draws a control anew for its own value)", () => {
    const ratio = document.getElementById("ratio") as HTMLSelectElement;
    ratio.append(Object.assign(document.createElement("option"), { textContent: "9:16" }));
    const sets: string[] = [];
    for (const el of [ratio, document.getElementById("draft-name")!]) {
      let proto = Object.getPrototypeOf(el);
      while (!Object.getOwnPropertyDescriptor(proto, "value")) proto = Object.getPrototypeOf(proto);
      const value = Object.getOwnPropertyDescriptor(proto, "value")!;
      Object.defineProperty(el, "value", {
        get: () => value.get!.call(el),
        set: (v: string) => (sets.push(`${el.id}=${v}`), value.set!.call(el, v)),
      });
    }
    store.commit("structure", (d) => void (d.name = "第一集"));
    runFrame();
    expect(ratio.value).toBe(store.draft.ratio);
    sets.length = 0;
    for (const text of ["字", "字字"]) {
      store.commit("edit", (d) => void d.cues.splice(0, 1, cue("c", 1, 2, text)));
      runFrame();
    }
    store.commit("structure", (d) => void d.visual.push(clip("v", 0, 2)));
    runFrame();
    expect(sets).toEqual([]);
    store.commit("structure", (d) => {
      d.name = "第二集";
      d.ratio = "9:16";
    });
    runFrame();
    expect(sets.sort()).toEqual(["draft-name=第二集", "ratio=9:16"]);
  });
});

describe("the inspector follows the selection", () => {
  beforeAll(() => onSelectionChange(followSelection));

  it("at once, or built once with the views when they wait for their frame", () => {
    const refresh = vi.spyOn(inspector, "refresh").mockImplementation(() => {});
    select({ kind: "visual", id: "v0" });
    expect(refresh.mock.calls).toEqual([[true]]);
    // Clips placed and the last one selected, as an import does: built once, in the frame.
    for (let i = 1; i <= 3; i++) {
      store.commit("structure", (d) => void d.visual.push(clip(`v${i}`, i * 2, 2)));
      select({ kind: "visual", id: `v${i}` });
    }
    expect(refresh.mock.calls).toEqual([[true]]);
    runFrame();
    expect(refresh.mock.calls).toEqual([[true], [true]]);
    // An edit waiting for the frame fills the panel in; a new selection with it builds it.
    store.commit("edit", (d) => void d.cues.push(cue("c", 1, 2, "字")));
    runFrame();
    expect(refresh.mock.calls.at(-1)).toEqual([false]);
    store.commit("edit", (d) => void (d.cues[0].text = "字字"));
    select({ kind: "cue", id: "c" });
    runFrame();
    expect(refresh.mock.calls.slice(2)).toEqual([[false], [true]]);
  });
});

describe("a cue's field while the draft changes under it", () => {
  beforeEach(() => {
    const list = document.createElement("ol");
    document.getElementById("editor")!.append(list);
    cueList.attach(list, { getSelection, select, status: () => {}, settle: updateViews, typed: showTyped });
    // No layout here: every row counts as in view.
    cueList.visibleRows = () => [0, store.draft.cues.length];
    openDraft({ cues: [cue("a", 1, 3, "甲乙"), cue("b", 4, 6, "乙丙"), cue("c", 7, 9, "丙")] });
    document.addEventListener("keydown", onEditorKey);
  });
  afterEach(() => document.removeEventListener("keydown", onEditorKey));

  const field = () => document.activeElement as HTMLInputElement;
  const focusField = (id: string, caret: number) => {
    const el = document.querySelector<HTMLInputElement>(`li[data-id="${id}"] input`)!;
    el.focus();
    el.setSelectionRange(caret, caret);
  };
  /** A key typed at the caret, as the field itself would take it. */
  const typeKey = (ch: string) => {
    const el = field();
    const at = el.selectionStart!;
    el.value = el.value.slice(0, at) + ch + el.value.slice(el.selectionEnd!);
    el.setSelectionRange(at + 1, at + 1);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const press = (key: string, init: KeyboardEventInit = {}) =>
    field().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));

  it("split, merge and undo while typing, with no frame in between, keep each text once and whole", () => {
    focusField("a", 1);
    press("b", { ctrlKey: true });
    typeKey("x");
    const made = store.draft.cues[1].id;
    focusField(made, 2);
    press("j", { ctrlKey: true });
    typeKey("y");
    focusField("c", 1);
    typeKey("p");
    typeKey("q");
    press("z", { ctrlKey: true });
    expect([field().value, field().selectionStart]).toEqual(["丙", 1]);
    typeKey("r");
    press("Escape");
    runFrame();
    const texts = store.draft.cues.map((c) => c.text);
    expect(texts).toEqual(["甲", "x乙y乙丙", "丙r"]);
    expect([...document.querySelectorAll<HTMLInputElement>("li input")].map((el) => el.value)).toEqual(texts);
  });

  it("the panel's text box shows a key after a pause at once, keys that follow quickly once they pause", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      focusField("b", 2);
      runFrame();
      vi.advanceTimersByTime(TYPING_MAX_WAIT_MS);
      const panel = vi.spyOn(inspector, "refresh");
      const frame = () => {
        runFrame();
        vi.advanceTimersByTime(0);
      };
      typeKey("x");
      frame();
      expect(panel).toHaveBeenCalledTimes(1);
      // Keys 35 ms apart: the box follows once they pause.
      for (let i = 0; i < 5; i++) {
        vi.advanceTimersByTime(35);
        typeKey("y");
        frame();
      }
      expect(panel).toHaveBeenCalledTimes(1);
      // Just after the next frame, with the timeline's block.
      vi.advanceTimersByTime(TYPING_PAUSE_MS);
      expect(panel).toHaveBeenCalledTimes(1);
      frame();
      expect(panel).toHaveBeenCalledTimes(2);
      // After that pause the next key is shown at once again.
      typeKey("z");
      expect(panel).toHaveBeenCalledTimes(3);
      // Keys that never pause: the box follows at the latest a while after the first held back.
      for (let t = 0; t <= TYPING_MAX_WAIT_MS + 70; t += 35) {
        vi.advanceTimersByTime(35);
        typeKey("k");
        frame();
      }
      expect(panel).toHaveBeenCalledTimes(4);
      // Any other change fills the panel at once and drops what was held back.
      vi.advanceTimersByTime(35);
      typeKey("q");
      store.commit("edit", (d) => void (d.subtitleStyle.x = 0.1));
      frame();
      expect(panel).toHaveBeenCalledTimes(5);
      vi.advanceTimersByTime(TYPING_MAX_WAIT_MS);
      expect(panel).toHaveBeenCalledTimes(5);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a key is shown by its own handler, later keys by the next frame, the timeline's block once keys pause", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      focusField("b", 2);
      runFrame();
      vi.advanceTimersByTime(TYPING_MAX_WAIT_MS);
      // A request whose frame an earlier test dropped would hold every later one.
      timeline.draw();
      // A key's views are its cue's row and the stage's captions: not the whole list, not the
      // player's layout.
      const whole = [vi.spyOn(cueList, "update"), vi.spyOn(player, "refresh")];
      const update = vi.spyOn(cueList, "updateCues");
      const draw = vi.spyOn(timeline, "draw");
      const count = () => [update.mock.calls.length, draw.mock.calls.length];
      // A frame and the task just after it, as the engine runs them.
      const frame = () => {
        runFrame();
        vi.advanceTimersByTime(0);
      };
      typeKey("x");
      expect(count()).toEqual([1, 0]);
      typeKey("y");
      typeKey("z");
      expect(count()).toEqual([1, 0]);
      frame();
      expect(count()).toEqual([2, 0]);
      // A frame later the next key is shown at once again.
      typeKey("w");
      frame();
      expect(count()).toEqual([3, 0]);
      // Once keys pause, the block follows just after the next frame.
      vi.advanceTimersByTime(TYPING_PAUSE_MS);
      expect(draw).toHaveBeenCalledTimes(0);
      frame();
      expect(draw).toHaveBeenCalledTimes(1);
      expect(store.draft.cues[1].text).toBe("乙丙xyzw");
      expect(update.mock.calls.flat(2)).toEqual(["b", "b", "b"]);
      expect(whole.map((s) => s.mock.calls.length)).toEqual([0, 0]);
      // Keys that never pause: drawn at the latest a while after the first one held back.
      const step = TYPING_PAUSE_MS / 2;
      for (let t = 0; t < TYPING_MAX_WAIT_MS + step; t += step) {
        typeKey("k");
        frame();
        vi.advanceTimersByTime(step);
        frame();
      }
      expect(draw).toHaveBeenCalledTimes(2);
      // Any other change draws it at once, the text with it.
      typeKey("k");
      frame();
      store.commit("structure", (d) => void d.cues.push(cue("d", 10, 12, "丁")));
      frame();
      expect(draw).toHaveBeenCalledTimes(3);
      vi.advanceTimersByTime(TYPING_MAX_WAIT_MS);
      frame();
      expect(draw).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("an autosave's work", () => {
  it("runs in the gap just after the next frame, once, or after 100 ms when no frame comes", async () => {
    const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
    const ran: string[] = [];
    afterNextFrame(() => ran.push("a"));
    await sleep(0);
    expect(ran).toEqual([]);
    runFrame();
    expect(ran).toEqual([]);
    await sleep(0);
    expect(ran).toEqual(["a"]);
    await sleep(120);
    expect(ran).toEqual(["a"]);
    afterNextFrame(() => ran.push("b"));
    await sleep(120);
    expect(ran).toEqual(["a", "b"]);
    runFrame();
    await sleep(0);
    expect(ran).toEqual(["a", "b"]);
  });
});
