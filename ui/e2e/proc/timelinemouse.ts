// The timeline under the real mouse (xdotool), driven by scripts/e2e-timelinemouse.sh: the page
// logs "E2E ready N" with the points to use, in CSS px of the window's client area, and waits;
// the script then moves and clicks. Trusted events, real pointer capture.
import { newDraft } from "../../model/draft";
import { store } from "../../model/store";
import { getSelection, initEditor } from "../../editor/editor";
import { defaultTextStyle } from "../../model/style";
import { invoke } from "../../shell/bridge";
import { timeline } from "../../timeline/timeline";
import { loadSkeleton, settle } from "../skeleton";

async function until(cond: () => boolean, ms = 30000): Promise<boolean> {
  for (let waited = 0; waited < ms; waited += 50) {
    if (cond()) return true;
    await settle(50);
  }
  return cond();
}

async function main(): Promise<void> {
  await loadSkeleton();
  document.getElementById("home")!.hidden = true;
  document.getElementById("editor")!.hidden = false;
  initEditor();
  const canvas = document.getElementById("timeline") as HTMLCanvasElement;
  const d = newDraft("鼠标");
  d.texts = [{ id: "t", text: "标题", start: 2, duration: 4, style: { ...defaultTextStyle } }];
  d.cues = [{ id: "c", start: 0, end: 60, text: "一条" }];
  store.load({ dir: "", draft: d });
  timeline.reset();
  await settle(300);
  timeline.zoomForProofread(); // 80 px/s from 0
  await settle(100);
  const rect = canvas.getBoundingClientRect();
  const row = timeline.rows.find((r) => r.kind === "text")!;
  const y = Math.round(rect.top + row.y + row.h / 2);
  const x0 = Math.round(rect.left + timeline.tToX(4));
  const result: Record<string, unknown> = {};

  // 1: drag the text item 2 s to the right in several moves.
  console.log(`E2E ready 1 ${x0} ${y} ${x0 + 160} ${y}`);
  result.dragEnded = await until(() => store.undoStack.length > 0 && timeline.drag === null);
  result.start = store.draft.texts[0].start;
  result.undo = store.undoStack.length;
  result.selected = getSelection();

  // 2: Ctrl + one wheel step up over the canvas, at a point whose time must stay put.
  const wx = Math.round(rect.left + timeline.tToX(8));
  const before = { pxPerSec: timeline.pxPerSec, t: timeline.xToT(wx - rect.left) };
  console.log(`E2E ready 2 ${wx} ${y}`);
  result.zoomed = await until(() => timeline.pxPerSec !== before.pxPerSec);
  result.zoomIn = timeline.pxPerSec > before.pxPerSec;
  result.timeKept = Math.abs(timeline.xToT(wx - rect.left) - before.t) < 1e-6;
  console.log(`E2E mouse ${JSON.stringify(result)}`);
  await invoke("exit_app", { code: 0 });
}

void main();
