// The style inspector on the page's own markup in the real engine, on the desktop: no tablet
// bar anywhere, the slider fills, the rotation knob under real pointer events (one undo step per
// drag), the colour popover laid out under its swatch, and cue text with markup shown as text.
import { newDraft } from "../model/draft";
import type { LocalDraft } from "../model/library";
import { store } from "../model/store";
import type { Draft } from "../model/types";
import { initEditor, openEditor, select } from "../editor/editor";
import { invoke } from "../shell/bridge";
import { initPlatform } from "../shell/platformLayer";
import { assert, assertEq, check, fixtureDir, run, withTimeout } from "./harness";
import { loadSkeleton, settle } from "./skeleton";

const dir = `${fixtureDir}/d1`;
const panel = () => document.getElementById("inspector")!;
const q = <T extends Element = HTMLInputElement>(s: string) => panel().querySelector<T>(s)!;

function draft(): Draft {
  const d = newDraft("检查");
  d.cues = [
    { id: "q1", start: 1, end: 3, text: "甲乙" },
    { id: "q2", start: 4, end: 6, text: "<img src=x onerror=alert(1)><b>粗</b>" },
  ];
  return d;
}

function pointer(type: string, target: EventTarget, x: number, y: number): void {
  target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, pointerId: 1, isPrimary: true }));
}

check("the desktop has no tablet bar and the panel shows the default style", async () => {
  await loadSkeleton();
  initPlatform();
  initEditor();
  const d = draft();
  await invoke("make_dir", { path: dir });
  await invoke("write_text_atomic", { path: `${dir}/draft.json`, content: JSON.stringify(d) });
  const entry: LocalDraft = { dir, draft: structuredClone(d), mtime: Date.now() };
  await openEditor(entry, () => {});
  assert(!document.body.classList.contains("tablet"), "desktop");
  for (const id of ["ipad-tools", "ipad-tools-cue", "kb-bar", "cue-head-done"]) assert(!document.getElementById(id), `no #${id}`);
  assertEq(getComputedStyle(document.querySelector(".cue-head")!).display, "none", "list header hidden");
  const shownValues = ["sizeUnits", "strokeUnits", "posX", "posY"].map((k) => q(`input[type=number][data-f="${k}"]`).value);
  assertEq(shownValues, ["7", "40", "0", "-477"], "字号, 粗细, X, Y");
  assertEq([...panel().querySelectorAll<HTMLElement>("[data-preset].on")].map((b) => b.title), ["讲义红字白边"], "marked preset");
  const fill = q('input[type=range][data-f="sizeUnits"]').style.getPropertyValue("--p");
  assert(Math.abs(parseFloat(fill) - (6 / 99) * 100) < 1e-6, `range fill ${fill}`);
  assert(panel().getBoundingClientRect().width > 200, "panel laid out");
});

check("the knob follows the pointer: below its centre is 90°, then left 180°, one undo step", async () => {
  const knob = q<HTMLElement>("[data-knob]");
  knob.scrollIntoView();
  const r = knob.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const depth = store.undoStack.length;
  pointer("pointerdown", knob, cx, cy + 30);
  assertEq(store.draft.subtitleStyle.rotation, 90, "below");
  pointer("pointermove", window, cx - 30, cy);
  assertEq(store.draft.subtitleStyle.rotation, 180, "left");
  pointer("pointerup", window, cx - 30, cy);
  pointer("pointermove", window, cx, cy - 30);
  assertEq(store.draft.subtitleStyle.rotation, 180, "released: no more turning");
  assertEq(store.undoStack.length, depth + 1, "one undo step");
  assertEq(q('input[data-f="rotation"]').value, "180", "number box");
  store.undo();
  assertEq(store.draft.subtitleStyle.rotation, undefined, "undone");
});

check("the colour popover opens under its swatch with the palette; a press elsewhere closes it", async () => {
  const swatch = q<HTMLButtonElement>('[data-pop="color"]');
  swatch.scrollIntoView();
  swatch.click();
  const pop = q<HTMLElement>('[data-popfor="color"]');
  assert(!pop.hidden, "open");
  const pr = pop.getBoundingClientRect();
  assert(pr.top >= swatch.getBoundingClientRect().bottom, "under the swatch");
  assertEq(Math.round(pr.width), 236, "width");
  assertEq(pop.querySelectorAll("[data-pick]").length, 24, "palette");
  pointer("pointerdown", document.getElementById("stage")!, 10, 10);
  assert(pop.hidden, "closed by a press outside");
});

check("a cue's text with markup stays text in the panel", async () => {
  select({ kind: "cue", id: "q2" });
  await settle(50);
  assertEq(q<HTMLTextAreaElement>('textarea[data-f="text"]').value, "<img src=x onerror=alert(1)><b>粗</b>", "text");
  assert(!panel().querySelector("img, textarea b"), "no element made from the text");
});

void withTimeout(run(), 60000, "inspector page");
