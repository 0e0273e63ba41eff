// The engine's own time for a change of a cue field's text, on the editor page with a draft of
// 5,000 cues and 200 clips: from the frame after the change until a task queued in that frame
// runs, for a text in view, a key typed into the focused cue field (the page's handlers held
// back), the field's value set by script with and without the focus, and frames paced by one
// change each. With the page's web process's CPU time beside it (bench/focusfield.sh)
// it tells the engine's work from its waiting.
import { afterFrame, bigDraft, mountEditorPage } from "./editorpage";
import { openEditor } from "../ui/editor/editor";
import { store } from "../ui/model/store";
import { player } from "../ui/playback/player";
import { invoke } from "../ui/shell/bridge";
import { cueList } from "../ui/timeline/cuelist";

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
const task = () =>
  new Promise<number>((r) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => r(performance.now());
    c.port2.postMessage(0);
  });

/** Median, over rounds, of the time from the frame after `change` until a task queued there runs. */
async function untilTask(change: () => void, rounds = 40): Promise<string> {
  const xs: number[] = [];
  for (let i = 0; i < rounds; i++) {
    await afterFrame();
    change();
    const t0 = await frame();
    xs.push((await task()) - t0);
  }
  xs.sort((a, b) => a - b);
  return `p50 ${xs[Math.floor(xs.length / 2)]!.toFixed(0)} ms, p95 ${xs[Math.floor(xs.length * 0.95)]!.toFixed(0)} ms`;
}

/** Mean time between frames while each frame carries one change. */
async function paced(change: () => void, ms = 3000): Promise<string> {
  const t0 = performance.now();
  let n = 0;
  while (performance.now() - t0 < ms) {
    change();
    n++;
    await frame();
  }
  return `${((performance.now() - t0) / n).toFixed(1)} ms a frame`;
}

async function main(): Promise<void> {
  mountEditorPage();
  const d = bigDraft();
  const dir = await invoke<string>("make_temp_dir");
  await openEditor({ dir, draft: d, mtime: Date.now() }, () => {});
  await player.seek(2500 * 3 + 0.5);
  for (let i = 0; i < 100 && !(document.activeElement instanceof HTMLInputElement); i++) {
    cueList.focusCue("c2500", undefined, false);
    await afterFrame();
  }
  const input = document.activeElement;
  if (!(input instanceof HTMLInputElement)) throw new Error(`no cue field took the focus (${input?.tagName})`);
  const span = document.body.appendChild(document.createElement("span"));
  span.style.cssText = "position: fixed; left: 0; top: 0; z-index: 99; color: #fff";
  const inView = () => (span.textContent = String(Math.random()));
  // A key as the engine types one, with the page's handlers held back: the engine's part alone.
  for (const type of ["beforeinput", "input"]) window.addEventListener(type, (e) => e.stopImmediatePropagation(), true);
  const typed = () => {
    if (input.value.length > 60) input.value = "今天";
    document.execCommand("insertText", false, "字");
  };
  // The same text set by script: for a focused field the engine repaints the whole view.
  const set = () => {
    input.value = input.value.length > 60 ? "今天" : input.value + "字";
  };
  console.log("BENCH timing starts");
  console.log(`BENCH ${store.draft.cues.length} cues; until a task after the frame: a text in view ${await untilTask(inView)}; the focused cue field, a key ${await untilTask(typed)}, its value set by script ${await untilTask(set)}`);
  const focused = await paced(typed);
  const focusedSet = await paced(set);
  input.blur();
  console.log(`BENCH   the same field without the focus, its value set by script ${await untilTask(set)}`);
  console.log(`BENCH one change a frame: the focused field, a key ${focused}, set by script ${focusedSet}; without the focus ${await paced(set)}; a text in view ${await paced(inView)}`);
  console.log("BENCH done");
}

main().catch((e) => console.log(`BENCH error ${e instanceof Error ? e.message : String(e)}`));
