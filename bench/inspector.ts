// The style inspector on the program's own markup, wired as the program wires it, with a draft
// of 5,000 cues in the real engine. Each step is timed until the frames that show it have run
// (the views follow the store once a frame), with layout done and the canvases rastered:
//  - one input event of the 字号 slider (a drag moves it once per pointer movement) until the
//    stage, the list and the panel show the new size;
//  - one keystroke in the selected cue's field of the cue list with the inspector open, until
//    the row, the stage and the panel's text box show it; the panel is not rebuilt (its
//    swatches stay the same elements).
// Each figure is p50/p95 over its rounds after a warm-up, beside the idle page's own.
import { afterFrame, breakdown, clearTimings, frame, idleShown, mountEditorPage, shownFigures, shownLine, timeCalls, typeKey, untilShown, type Shown } from "./editorpage";
import { newDraft } from "../ui/model/draft";
import { sizeUnitPx } from "../ui/model/style";
import { store } from "../ui/model/store";
import type { Draft } from "../ui/model/types";
import { closeEditor, openEditor, select, switchTab } from "../ui/editor/editor";
import { player } from "../ui/playback/player";
import { invoke } from "../ui/shell/bridge";
import { cueList } from "../ui/timeline/cuelist";

const CUES = 5000;
const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";

function bigDraft(): Draft {
  const d = newDraft("基准");
  for (let i = 0; i < CUES; i++) d.cues.push({ id: `c${i}`, start: i * 3, end: i * 3 + 2.4, text: words.slice(i % 10, (i % 10) + 12) });
  return d;
}

const panel = () => document.getElementById("inspector")!;

async function main(): Promise<void> {
  mountEditorPage();
  const dir = await invoke<string>("make_temp_dir");
  await openEditor({ dir, draft: bigDraft(), mtime: Date.now() }, () => {});
  switchTab("cues");
  await player.seek(2500 * 3 + 1);
  await frame();
  console.log(await idleShown());
  timeCalls([["store.commit", store, "commit"]]);
  clearTimings();

  // Slider drag: nothing selected, the subtitle style's size.
  const slider = panel().querySelector<HTMLInputElement>('input[type=range][data-f="sizeUnits"]')!;
  slider.focus();
  const drags: Shown[] = [];
  for (let i = 0; i < 120; i++) {
    const size = 7 + (i % 40) * 0.5;
    await afterFrame();
    if (i === 20) clearTimings();
    const shown = await untilShown(
      () => {
        slider.value = String(size);
        slider.dispatchEvent(new Event("input", { bubbles: true }));
      },
      () => {
        const held = ((store.draft.subtitleStyle.fontSizeRel ?? 0) * 1080) / sizeUnitPx;
        return Math.abs(held - size) < 1e-6 ? null : `the draft holds size ${held}, the slider ${size}`;
      },
    );
    if (i >= 20) drags.push(shown);
  }
  slider.blur();
  console.log(shownLine("slider drag step until the views show it", drags, "views"));
  breakdown("slider step", 100, 2);

  // A keystroke in the cue list with the inspector showing that cue.
  select({ kind: "cue", id: "c2500" });
  await frame();
  clearTimings();
  const swatch = panel().querySelector("[data-pop=color]");
  const keys: Shown[] = [];
  cueList.focusCue("c2500", undefined, false);
  const input = document.activeElement;
  if (!(input instanceof HTMLInputElement)) throw new Error(`no cue field has the focus (${input?.tagName})`);
  const box = panel().querySelector<HTMLTextAreaElement>('textarea[data-f="text"]')!;
  for (let i = 0; i < 120; i++) {
    await afterFrame();
    if (i === 20) clearTimings();
    const shown = await untilShown(
      typeKey,
      () => (box.isConnected && box.value === input.value ? null : `the panel's text box holds ${JSON.stringify(box.value)}, the field ${JSON.stringify(input.value)}`),
    );
    if (i >= 20) keys.push(shown);
  }
  const kept = panel().querySelector("[data-pop=color]") === swatch;
  console.log(shownLine("keystroke in the cue list with the inspector open until the row, the stage and the panel show it", keys, "views"));
  console.log(`BENCH   until the timeline's block shows it too: ${shownFigures(keys, "all")}; panel kept: ${kept}`);
  breakdown("keystroke", 100, 2);
  console.log(`BENCH draft ${store.draft.cues.length} cues`);
  await closeEditor();
  await invoke("remove_temp_dir", { path: dir });
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? `${e.message} ${e.stack}` : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
