// The editor page on a draft of 5,000 cues and 200 clips in the real engine, on the program's
// own markup and stylesheet, wired as the program wires it. Each step is timed until the frames
// that show it have run (the views follow the store once a frame, the timeline draws on the
// frame after it is asked to), with layout done and the canvases rastered:
//  - opening the draft until the page is editable, as after a click on its row;
//  - one keystroke in a cue's field until its row and the stage show it, and until the
//    timeline's block does too;
//  - keys 35 ms apart for 8 s with the autosave live, each from when it was due;
//  - split, insert and delete of a cue, and undo and redo, until every view shows it.
// Each figure is p50/p95 over its rounds after a warm-up, beside the idle page's own; a
// breakdown per round follows.
import { afterFrame, bigDraft, breakdown, CUES, clearTimings, frame, idleShown, mountEditorPage, shownLine, stats, timeCalls, timeListeners, typeKey, untilShown, whenShown, type Seen, type Shown } from "./editorpage";
import type { LocalDraft } from "../ui/model/library";
import { store } from "../ui/model/store";
import { closeEditor, deleteSelection, openEditor, select, splitSelection } from "../ui/editor/editor";
import { player } from "../ui/playback/player";
import { invoke } from "../ui/shell/bridge";
import { writeTextAtomic } from "../ui/shell/writer";
import { joinPath } from "../ui/shell/platformLayer";
import { cueList } from "../ui/timeline/cuelist";
import { timeline } from "../ui/timeline/timeline";


/** The cue count the page shows, once the views have followed a change of it. */
const countShown = (n: number) => () => {
  const shown = document.getElementById("cue-count")!.textContent;
  if (store.draft.cues.length !== n) return `the draft has ${store.draft.cues.length} cues, ${n} expected`;
  return shown === `${n} 条` ? null : `the page shows "${shown}" for ${n} cues`;
};


async function main(): Promise<void> {
  mountEditorPage();
  const base = bigDraft();
  const dir = await invoke<string>("make_temp_dir");
  const entry = (): LocalDraft => ({ dir, draft: structuredClone(base), mtime: Date.now() });

  // Opening: from the call until its frames have drawn the page.
  const opens: Shown[] = [];
  for (let i = 0; i < 12; i++) {
    const e = entry();
    const shown = await untilShown(() => openEditor(e, () => {}), countShown(CUES));
    if (i >= 2) opens.push(shown);
    await closeEditor();
  }
  console.log(shownLine(`open a draft of ${CUES} cues and 200 clips until editable`, opens, "all"));

  await openEditor(entry(), () => {});
  await frame();
  console.log(await idleShown());
  timeListeners();
  // The key's own share: its commit, and the views brought up to date at once ("typed"), of which
  // the stage's layout (the page laid out after the field changed) and the captions.
  timeCalls([
    ["timeline.syncEditor", timeline, "syncEditor"],
    ["store.commit", store, "commit"],
    ["typed", cueList.hooks, "typed"],
    ["player.layout", player, "layout"],
  ]);
  clearTimings();

  // One keystroke in a cue's field, right after a frame.
  const keys: Shown[] = [];
  for (let i = 0; i < 120; i++) {
    const id = `c${2500 + (i % 3)}`;
    const cue = store.draft.cues.find((c) => c.id === id)!;
    if (i % 3 === 0) await player.seek(cue.start + 0.5);
    if (cueList.focusedId() !== id) cueList.focusCue(id, undefined, false);
    // The new selection's own frames first.
    await afterFrame();
    await afterFrame();
    if (i === 20) clearTimings();
    const shown = await untilShown(typeKey);
    if (i >= 20) keys.push(shown);
  }
  (document.activeElement as HTMLElement | null)?.blur();
  console.log(shownLine("keystroke in a cue until its row and the stage show it", keys, "views"));
  console.log(shownLine("keystroke in a cue until the timeline's block shows it too", keys, "all"));
  breakdown("keystroke", 100);

  // Typing without pause (a key 35 ms after the last one was handled, for 8 s) with the autosave
  // live: each key is timed from the moment it was due until the frames that show it have run,
  // so a save or a frame's work that holds the thread shows in the keys it delays. The same
  // pacing with no key first: how late the timer and the next frame are on this machine anyway.
  await store.save();
  const gap = 35;
  // The idle page's pass types the same keys into a field of its own that the page does not
  // handle, laid over the cue's field with its size and font and starting from its text: what a
  // key costs the engine with no work of the page's.
  cueList.focusCue("c2500", undefined, false);
  await afterFrame();
  const cueField = document.activeElement;
  if (!(cueField instanceof HTMLInputElement)) throw new Error(`no cue field has the focus (${cueField?.tagName})`);
  const own = document.body.appendChild(document.createElement("input"));
  {
    const r = cueField.getBoundingClientRect();
    const cs = getComputedStyle(cueField);
    own.style.cssText = `position: fixed; left: ${r.left}px; top: ${r.top}px; width: ${r.width}px; height: ${r.height}px; z-index: 99; box-sizing: border-box; margin: 0`;
    for (const k of ["font", "padding", "border", "color", "background"] as const) own.style[k] = cs[k];
  }
  own.value = cueField.value;
  cueField.blur();
  const paced = async (ms: number, key: boolean) => {
    const late: number[] = [];
    const seen: Promise<{ due: number; at: number; seen: Seen }>[] = [];
    const end = performance.now() + ms;
    while (performance.now() < end) {
      const due = performance.now() + gap;
      await new Promise((resolve) => setTimeout(resolve, gap));
      late.push(performance.now() - due);
      if (key) {
        if (cueList.focusedId() !== "c2500") cueList.focusCue("c2500", undefined, false);
      } else if (document.activeElement !== own) own.focus();
      const at = performance.now();
      typeKey();
      seen.push(whenShown(undefined, true).then((x) => ({ due, at, seen: x })));
    }
    return Promise.all(seen).then((all) => ({
      late,
      due: all.map((x) => x.due),
      fromKey: all.map((x) => x.seen.views - x.at),
      views: all.map((x) => x.seen.views - x.due),
      all: all.map((x) => x.seen.all - x.due),
      wait: all.map((x) => Math.max(0, x.seen.firstFrame - x.at)),
    }));
  };
  const idle = await paced(8000, false);
  own.blur();
  own.remove();
  console.log(`BENCH   idle page, 35 ms timers for 8 s: late ${stats(idle.late)}; a key into a field of its own from due until its frame's work is done ${stats(idle.all)}`);
  // When each save had its text (the whole draft serialised on the page's thread just before).
  const saves: number[] = [];
  const reported = store.onSaveState;
  store.onSaveState = (state, text) => {
    if (state === "saving") saves.push(performance.now());
    if (text === undefined) reported?.(state);
    else reported?.(state, text);
  };
  clearTimings();
  const typed = await paced(8000, true);
  const typedSaves = saves.length;
  (document.activeElement as HTMLElement | null)?.blur();
  await store.save();
  store.onSaveState = reported;
  const p99 = (xs: number[]) => [...xs].sort((x, y) => x - y)[Math.min(xs.length - 1, Math.floor(0.99 * xs.length))].toFixed(1);
  const lessWait = typed.views.map((v, i) => v - typed.wait[i]);
  console.log(`BENCH keystrokes 35 ms apart for 8 s, autosave live, from due until the row and the stage show it: ${stats(typed.views)}, p99 ${p99(typed.views)} ms; ${typedSaves} saves started while typing`);
  console.log(`BENCH   the same less the wait for its first frame: ${stats(lessWait)}, p99 ${p99(lessWait)} ms; until the timeline's block shows it too ${stats(typed.all)}; keys late ${stats(typed.late)}`);
  const p95 = (xs: number[]) => [...xs].sort((x, y) => x - y)[Math.min(xs.length - 1, Math.floor(0.95 * xs.length))];
  console.log(`BENCH a key until its frame's work is done, from the key: in the cue ${stats(typed.fromKey)}; the idle page, a key into a field of its own ${stats(idle.fromKey)}; the page's own cost at p95 ${(p95(typed.fromKey) - p95(idle.fromKey)).toFixed(1)} ms`);
  breakdown("paced keystroke", typed.views.length);
  const metSave = typed.views.filter((v, i) => saves.some((t) => t >= typed.due[i] - gap && t <= typed.due[i] + v));
  // What a save does on the page's thread: the draft serialised, then the text handed to the
  // worker that writes it (as the store does), or the page's own call (as before).
  const serialise: number[] = [];
  const handOver: number[] = [];
  const ownCall: number[] = [];
  const roundTrip: number[] = [];
  for (let i = 0; i < 10; i++) {
    const t0 = performance.now();
    const text = JSON.stringify(store.draft);
    const t1 = performance.now();
    const written = writeTextAtomic(joinPath(dir, "bench.json"), text);
    const t2 = performance.now();
    await written;
    const t3 = performance.now();
    const own = invoke("write_text_atomic", { path: joinPath(dir, "bench.json"), content: text });
    ownCall.push(performance.now() - t3);
    await own;
    serialise.push(t1 - t0);
    handOver.push(t2 - t1);
    roundTrip.push(t3 - t1);
  }
  console.log(`BENCH   keys with a save between their timer and their frame: ${metSave.length ? stats(metSave) : "none"}`);
  console.log(`BENCH   a save of this draft: serialising ${stats(serialise)}; handing the text to the writer ${stats(handOver)} (the page's own call ${stats(ownCall)}); the write's round trip ${stats(roundTrip)}`);

  const timed = async (label: string, rounds: number, setup: (i: number) => Promise<() => string | null>, op: () => void) => {
    const xs: Shown[] = [];
    for (let i = 0; i < rounds + 5; i++) {
      const missing = await setup(i);
      await afterFrame();
      if (i === 5) clearTimings();
      const shown = await untilShown(op, missing);
      if (i >= 5) xs.push(shown);
    }
    console.log(shownLine(`${label} until every view shows it`, xs, "all"));
    breakdown(label, rounds);
  };
  let n = 0;
  await timed("split a cue", 40, async (i) => {
    const cue = store.draft.cues[1000 + i * 7];
    select({ kind: "cue", id: cue.id });
    await player.seek(cue.start + 1);
    return countShown(store.draft.cues.length + 1);
  }, splitSelection);
  await timed("insert a cue", 40, async (i) => {
    const cue = store.draft.cues[2000 + i * 7];
    select({ kind: "cue", id: cue.id });
    await player.seek(cue.start + 0.5);
    return countShown(store.draft.cues.length + 1);
  }, () => {
    n++;
    (document.getElementById("cue-insert") as HTMLButtonElement).click();
  });
  await timed("delete a cue", 40, async (i) => {
    select({ kind: "cue", id: store.draft.cues[3000 + i * 7].id });
    return countShown(store.draft.cues.length - 1);
  }, deleteSelection);
  // The undos take back the deletions, the redos make them again.
  await timed("undo", 40, async () => countShown(store.draft.cues.length + 1), () => store.undo());
  await timed("redo", 40, async () => countShown(store.draft.cues.length - 1), () => store.redo());
  console.log(`BENCH draft now ${store.draft.cues.length} cues (${n} inserted)`);
  await closeEditor();
  await invoke("remove_temp_dir", { path: dir });
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? `${e.message} ${e.stack}` : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
