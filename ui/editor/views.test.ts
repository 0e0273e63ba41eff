import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatTime } from "../model/draft";
import { store } from "../model/store";
import { clip, cue, material, openDraft } from "../edits/testkit";
import { player } from "../playback/player";
import { cueList } from "../timeline/cuelist";
import { onStoreChange } from "./editor";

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

  it("the total time follows an import without a seek", () => {
    store.commit("structure", (d) => {
      d.visual.push(clip("v", 0, 42));
    });
    runFrame();
    expect(timeText()).toBe(`${formatTime(0, true).slice(0, 10)} / ${formatTime(42)}`);
  });
});
