// The style inspector on the program's own markup, wired as the program wires it, with a draft
// of 5,000 cues in the real engine:
//  - one input event of the 字号 slider (a drag moves it once per pointer movement) until the
//    stage shows the new size: the store commit, its listeners, a layout flush of the panel and
//    a one-pixel read-back of the caption overlay;
//  - one keystroke in the selected cue's field of the cue list with the inspector open, until
//    the row, the stage and the panel's text box are updated; the panel is not rebuilt (its
//    swatches stay the same elements).
// Each figure is p50/p95 over its rounds after a warm-up.
import { frame, mountEditorPage, stats } from "./editorpage";
import { newDraft } from "../ui/model/draft";
import { store } from "../ui/model/store";
import type { Draft } from "../ui/model/types";
import { closeEditor, openEditor, select, switchTab } from "../ui/editor/editor";
import { player } from "../ui/playback/player";
import { invoke } from "../ui/shell/bridge";
import { cueList } from "../ui/timeline/cuelist";
import { inspector } from "../ui/editor/inspector";

const parts = new Map<string, number>();
/** Where each step's time went: the panel's own refresh, the other views, the commit. */
function timeParts(): void {
  for (const [name, obj, key] of [
    ["store.commit", store, "commit"],
    ["inspector.refresh", inspector, "refresh"],
    ["player.refresh", player, "refresh"],
    ["cueList.update", cueList, "update"],
  ] as const) {
    const o = obj as unknown as Record<string, (...a: unknown[]) => unknown>;
    const orig = o[key].bind(obj);
    o[key] = (...a: unknown[]) => {
      const t0 = performance.now();
      try {
        return orig(...a);
      } finally {
        parts.set(name, (parts.get(name) ?? 0) + performance.now() - t0);
      }
    };
  }
}

function breakdown(label: string, rounds: number): void {
  console.log(`BENCH   ${label} per round (ms): ${[...parts].map(([k, v]) => `${k} ${(v / rounds).toFixed(2)}`).join(", ")}`);
  parts.clear();
}

const CUES = 5000;
const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";

function bigDraft(): Draft {
  const d = newDraft("基准");
  for (let i = 0; i < CUES; i++) d.cues.push({ id: `c${i}`, start: i * 3, end: i * 3 + 2.4, text: words.slice(i % 10, (i % 10) + 12) });
  return d;
}

const overlayPixel = () => (document.getElementById("overlay") as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, 1, 1);
const panel = () => document.getElementById("inspector")!;

async function main(): Promise<void> {
  mountEditorPage();
  const dir = await invoke<string>("make_temp_dir");
  await openEditor({ dir, draft: bigDraft(), mtime: Date.now() }, () => {});
  switchTab("cues");
  await player.seek(2500 * 3 + 1);
  await frame();
  timeParts();

  // Slider drag: nothing selected, the subtitle style's size.
  const slider = panel().querySelector<HTMLInputElement>('input[type=range][data-f="sizeUnits"]')!;
  slider.focus();
  const drags: number[] = [];
  for (let i = 0; i < 220; i++) {
    const t0 = performance.now();
    slider.value = String(7 + (i % 40) * 0.5);
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    void panel().getBoundingClientRect().height;
    overlayPixel();
    const t1 = performance.now();
    if (i >= 20) drags.push(t1 - t0);
    if (i % 10 === 0) await frame();
  }
  slider.blur();
  console.log(`BENCH slider drag step until the stage is repainted: ${stats(drags)}`);
  breakdown("slider step", 220);

  // A keystroke in the cue list with the inspector showing that cue.
  select({ kind: "cue", id: "c2500" });
  await frame();
  parts.clear();
  const swatch = panel().querySelector("[data-pop=color]");
  const keys: number[] = [];
  cueList.focusCue("c2500", undefined, false);
  const input = document.activeElement as HTMLInputElement;
  const box = panel().querySelector<HTMLTextAreaElement>('textarea[data-f="text"]')!;
  for (let i = 0; i < 140; i++) {
    const t0 = performance.now();
    input.value += "字";
    input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: "字" }));
    void document.getElementById("cue-list")!.getBoundingClientRect().height;
    void panel().getBoundingClientRect().height;
    overlayPixel();
    const t1 = performance.now();
    if (box.value !== input.value) throw new Error(`the panel's text box did not follow the keystroke: ${JSON.stringify([box.value, input.value, box.isConnected, document.activeElement?.tagName, store.draft.cues[2500].text])}`);
    if (i >= 20) keys.push(t1 - t0);
    if (i % 10 === 0) await frame();
  }
  const kept = panel().querySelector("[data-pop=color]") === swatch;
  console.log(`BENCH keystroke in the cue list with the inspector open (row, stage, panel): ${stats(keys)}; panel kept: ${kept}`);
  breakdown("keystroke", 140);
  console.log(`BENCH draft ${store.draft.cues.length} cues`);
  await closeEditor();
  await invoke("remove_temp_dir", { path: dir });
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? `${e.message} ${e.stack}` : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
