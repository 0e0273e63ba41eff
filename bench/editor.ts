// The editor page on a draft of 5,000 cues and 200 clips in the real engine, on the program's
// own markup and stylesheet, wired as the program wires it:
//  - opening the draft until the page is editable (openEditor, then the layout and one timeline
//    frame), as after a click on its row;
//  - one keystroke in a cue's field until its row and the stage are up to date (the input event,
//    the store's listeners, a layout flush and a read-back of the caption overlay);
//  - split, insert and delete of a cue, and undo and redo, each with every view's update (the
//    timeline drawn, the list laid out).
// Each figure is p50/p95 over its rounds after a warm-up; a breakdown per round follows.
import { frame, mountEditorPage, stats } from "./editorpage";
import { newDraft } from "../ui/model/draft";
import type { LocalDraft } from "../ui/model/library";
import { store } from "../ui/model/store";
import type { Draft } from "../ui/model/types";
import { closeEditor, deleteSelection, openEditor, select, splitSelection } from "../ui/editor/editor";
import { player } from "../ui/playback/player";
import { invoke } from "../ui/shell/bridge";
import { cueList } from "../ui/timeline/cuelist";
import { timeline } from "../ui/timeline/timeline";

const CUES = 5000;
const SPAN = 3;
const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";

function bigDraft(): Draft {
  const d = newDraft("基准");
  const per = (CUES * SPAN) / 100;
  for (let i = 0; i < 100; i++) {
    d.materials.push({ id: `a${i}`, kind: "audio", name: `录音${i}.m4a`, path: `/nowhere/a${i}.m4a`, size: 1, duration: per });
    d.materials.push({ id: `v${i}`, kind: "image", name: `图${i}.png`, path: `/nowhere/v${i}.png`, size: 1, duration: 0, width: 1920, height: 1080 });
    const clip = { start: i * per, in: 0, duration: per, volume: 1, muted: false };
    d.visual.push({ ...clip, id: `vc${i}`, materialId: `v${i}`, scale: 1, x: 0, y: 0 });
    d.audio.push({ ...clip, id: `ac${i}`, materialId: `a${i}` });
  }
  for (let i = 0; i < CUES; i++) {
    const n = 8 + (i % 19);
    d.cues.push({ id: `c${i}`, start: i * SPAN, end: i * SPAN + 2.4, text: words.slice(i % 10, i % 10 + n) });
  }
  return d;
}

const parts = new Map<string, number>();
const timePart = <T>(name: string, fn: () => T): T => {
  const t0 = performance.now();
  try {
    return fn();
  } finally {
    parts.set(name, (parts.get(name) ?? 0) + performance.now() - t0);
  }
};

/** Makes the engine finish what the views queued: list layout, timeline drawing, overlay raster. */
function flush(): void {
  timePart("list layout", () => void document.getElementById("cue-list")!.getBoundingClientRect().height);
  timePart("timeline draw", () => {
    if (timeline.pending) timeline.draw();
    (document.getElementById("timeline") as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, 1, 1);
  });
  timePart("overlay raster", () => (document.getElementById("overlay") as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, 1, 1));
}

/** Where the time of each kind of step went, per round. */
function breakdown(label: string, rounds: number): void {
  const text = [...parts].map(([k, v]) => `${k} ${(v / rounds).toFixed(1)}`).join(", ");
  console.log(`BENCH   ${label} per round (ms): ${text}`);
  parts.clear();
}

function timeListeners(): void {
  const list = [...store.listeners];
  store.listeners.clear();
  list.forEach((fn, i) => store.listeners.add((k) => timePart(`listener ${i}`, () => fn(k))));
  for (const [name, obj, key] of [
    ["cueList.render", cueList, "render"],
    ["cueList.update", cueList, "update"],
    ["player.refresh", player, "refresh"],
    ["timeline.syncEditor", timeline, "syncEditor"],
  ] as const) {
    const o = obj as unknown as Record<string, (...a: unknown[]) => unknown>;
    const orig = o[key].bind(obj);
    o[key] = (...a: unknown[]) => timePart(name, () => orig(...a));
  }
}

async function main(): Promise<void> {
  mountEditorPage();
  const base = bigDraft();
  const dir = await invoke<string>("make_temp_dir");
  const entry = (): LocalDraft => ({ dir, draft: structuredClone(base), mtime: Date.now() });

  // Opening: from the call to the first frame with the page laid out.
  const opens: number[] = [];
  for (let i = 0; i < 12; i++) {
    const e = entry();
    const t0 = performance.now();
    await openEditor(e, () => {});
    flush();
    await frame();
    const t1 = performance.now();
    if (i >= 2) opens.push(t1 - t0);
    await closeEditor();
  }
  console.log(`BENCH open a draft of ${CUES} cues and 200 clips until editable: ${stats(opens)}`);

  await openEditor(entry(), () => {});
  await frame();
  timeListeners();
  parts.clear();

  // One keystroke in a cue's field.
  const keys: number[] = [];
  const keyFrames: number[] = [];
  for (let i = 0; i < 120; i++) {
    const id = `c${2500 + (i % 3)}`;
    const cue = store.draft.cues.find((c) => c.id === id)!;
    if (i % 3 === 0) void player.seek(cue.start + 0.5);
    cueList.focusCue(id, undefined, false);
    const input = document.activeElement as HTMLInputElement;
    const t0 = performance.now();
    input.value += "字";
    input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: "字" }));
    // The row and the stage; the timeline's block is drawn on the next frame, timed apart.
    timePart("list layout", () => void document.getElementById("cue-list")!.getBoundingClientRect().height);
    timePart("overlay raster", () => (document.getElementById("overlay") as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, 1, 1));
    const t1 = performance.now();
    flush();
    const t2 = performance.now();
    if (i >= 20) {
      keys.push(t1 - t0);
      keyFrames.push(t2 - t0);
    }
  }
  (document.activeElement as HTMLElement | null)?.blur();
  console.log(`BENCH keystroke in a cue (row and stage updated): ${stats(keys)}; with the timeline drawn too ${stats(keyFrames)}`);
  breakdown("keystroke", 120);

  // Typing without pause (a key 35 ms after the last one was handled, for 8 s) with the autosave
  // live: each key is timed from the moment it was due until its row and the stage are updated,
  // so a save that holds the thread (the whole draft serialised) shows as the keys it delays.
  await store.save();
  const paced: number[] = [];
  let writes = 0;
  const counted = store.onSaveState;
  store.onSaveState = (state, text) => {
    if (state === "saving") writes++;
    if (text === undefined) counted?.(state);
    else counted?.(state, text);
  };
  const gap = 35;
  const typingEnd = performance.now() + 8000;
  while (performance.now() < typingEnd) {
    const due = performance.now() + gap;
    await new Promise((resolve) => setTimeout(resolve, gap));
    if (paced.length === 0 || !(document.activeElement instanceof HTMLInputElement)) cueList.focusCue("c2500", undefined, false);
    const input = document.activeElement as HTMLInputElement;
    input.value += "字";
    input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: "字" }));
    void document.getElementById("cue-list")!.getBoundingClientRect().height;
    (document.getElementById("overlay") as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, 1, 1);
    paced.push(performance.now() - due);
  }
  const typedWrites = writes;
  (document.activeElement as HTMLElement | null)?.blur();
  await store.save();
  store.onSaveState = counted;
  const sorted = [...paced].sort((x, y) => x - y);
  const p99 = sorted[Math.min(sorted.length - 1, Math.floor(0.99 * sorted.length))];
  console.log(
    `BENCH keystrokes 35 ms apart for 8 s, autosave live (from due until row and stage updated): ${stats(paced)}, p99 ${p99.toFixed(1)} ms; ${typedWrites} saves started while typing`,
  );

  const timed = (label: string, rounds: number, setup: (i: number) => void, op: () => void) => {
    const xs: number[] = [];
    for (let i = 0; i < rounds + 5; i++) {
      setup(i);
      const t0 = performance.now();
      op();
      flush();
      const t1 = performance.now();
      if (i >= 5) xs.push(t1 - t0);
    }
    console.log(`BENCH ${label} with every view's update: ${stats(xs)}`);
    breakdown(label, rounds + 5);
  };
  let n = 0;
  timed("split a cue", 40, (i) => {
    const cue = store.draft.cues[1000 + i * 7];
    select({ kind: "cue", id: cue.id });
    void player.seek(cue.start + 1);
  }, splitSelection);
  timed("insert a cue", 40, (i) => {
    const cue = store.draft.cues[2000 + i * 7];
    select({ kind: "cue", id: cue.id });
    void player.seek(cue.start + 0.5);
  }, () => {
    n++;
    (document.getElementById("cue-insert") as HTMLButtonElement).click();
  });
  timed("delete a cue", 40, (i) => {
    select({ kind: "cue", id: store.draft.cues[3000 + i * 7].id });
  }, deleteSelection);
  timed("undo", 40, () => {}, () => store.undo());
  timed("redo", 40, () => {}, () => store.redo());
  console.log(`BENCH draft now ${store.draft.cues.length} cues (${n} inserted)`);
  await closeEditor();
  await invoke("remove_temp_dir", { path: dir });
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? e.stack : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
