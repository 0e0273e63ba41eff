// The editor's tablet layout in the real engine with the device flag forced (see tablet.html):
// the bottom bars in place of the desktop's panels, cue-list mode from a cue block's double tap,
// the keyboard bar once the window gets shorter while a cue is typed (as an on-screen keyboard
// shrinks the visual viewport), 拆分 at the caret, and the back action unwinding list mode,
// selection and editor in that order. With ?hold=MS the page waits that long with the bottom bar
// and again with the keyboard bar up, for screenshots.
import { newDraft } from "../model/draft";
import type { LocalDraft } from "../model/library";
import { store } from "../model/store";
import type { Draft } from "../model/types";
import { getSelection, initEditor, openEditor } from "../editor/editor";
import { editCueText } from "../editor/tablet";
import { currentWindow, invoke } from "../shell/bridge";
import { goBack, initPlatform, isTablet } from "../shell/platformLayer";
import { assert, assertEq, check, fixtureDir, run, waitUntil, withTimeout } from "./harness";
import { loadSkeleton, settle } from "./skeleton";

const hold = Number(new URLSearchParams(location.search).get("hold") ?? 0);
const dir = `${fixtureDir}/d1`;
const el = (id: string) => document.getElementById(id) as HTMLElement;
const shown = (e: Element | null) => !!e && (e as HTMLElement).offsetParent !== null && getComputedStyle(e).display !== "none";
const body = () => document.body.classList;
const field = (id: string) => document.querySelector<HTMLInputElement>(`#cue-list li[data-id="${id}"] input`);
let closed = 0;

function draft(): Draft {
  const d = newDraft("平板");
  d.cues = [
    { id: "q1", start: 1, end: 3, text: "甲乙" },
    { id: "q2", start: 4, end: 8, text: "今天天气很好" },
    { id: "q3", start: 9, end: 11, text: "丙" },
  ];
  return d;
}

async function heightSettles(): Promise<number> {
  let last = -1;
  for (let i = 0; i < 30; i++) {
    await settle(100);
    const h = window.visualViewport?.height ?? window.innerHeight;
    if (h === last) return h;
    last = h;
  }
  return last;
}

check("the forced flag gives the tablet layout: bottom bar, no inspector, no desktop tools", async () => {
  assert(isTablet, "the page runs as a tablet");
  await loadSkeleton();
  initPlatform();
  assert(body().contains("tablet"), "body class tablet");
  initEditor();
  // A tall window to start from: the keyboard check makes it shorter.
  await currentWindow.maximize();
  await heightSettles();
  const d = draft();
  await invoke("make_dir", { path: dir });
  await invoke("write_text_atomic", { path: `${dir}/draft.json`, content: JSON.stringify(d) });
  const entry: LocalDraft = { dir, draft: structuredClone(d), mtime: Date.now() };
  await openEditor(entry, () => closed++);
  assert(!el("editor").hidden, "editor open");
  assert(shown(el("ipad-tools")), "bottom bar without a selected cue");
  assert(!shown(el("ipad-tools-cue")), "no cue bar yet");
  assert(!shown(el("kb-bar")), "no keyboard bar");
  assert(!shown(el("inspector")), "inspector hidden");
  assert(!shown(el("tl-text")), "desktop-only tool hidden");
  assert(shown(el("pb-undo")), "tablet undo shown");
  if (hold > 0) {
    console.log("E2E holding bars");
    await settle(hold);
  }
});

check("a cue block's double tap opens list mode with that cue's field focused", async () => {
  editCueText("q2");
  assert(await waitUntil(() => document.activeElement === field("q2"), 3000), "q2 focused");
  assert(body().contains("cuelist"), "list mode");
  assertEq(getSelection(), { kind: "cue", id: "q2" }, "selection");
  assert(await waitUntil(() => !field("q2")!.readOnly, 2000), "the selected row can be typed in");
  assert(!shown(document.querySelector("section.tl")), "no timeline in list mode");
  assert(!body().contains("kb"), "no keyboard while the window keeps its height");
});

check("the window made shorter while typing brings the keyboard bar; 拆分 cuts at the caret", async () => {
  const tall = window.visualViewport!.height;
  await currentWindow.unmaximize();
  const short = await heightSettles();
  assert(tall - short > 120, `the window got shorter by more than 120 px (${tall} → ${short})`);
  assert(await waitUntil(() => body().contains("kb"), 3000), "keyboard up");
  assert(shown(el("kb-bar")), "keyboard bar shown");
  assert(!shown(document.querySelector("#editor .titlebar")), "title bar hidden");
  assert(!shown(el("ipad-tools")) && !shown(el("ipad-tools-cue")), "bottom bars hidden");
  const input = field("q2")!;
  input.focus();
  input.setSelectionRange(2, 2);
  document.querySelector<HTMLElement>('#kb-bar [data-kb="split"]')!.click();
  assertEq(store.draft.cues.map((c) => c.text), ["甲乙", "今天", "天气很好", "丙"], "split at the caret");
  const second = store.draft.cues[2].id;
  assert(await waitUntil(() => document.activeElement === field(second), 2000), "the second part has the focus");
  assertEq(field(second)!.selectionStart, 0, "caret at its start");
  await settle(200);
  assert(body().contains("kb"), "the keyboard stays up");
  if (hold > 0) {
    console.log("E2E holding keyboard");
    await settle(hold);
  }
});

check("back unwinds: the field, list mode, the selection, then the editor", async () => {
  assert(goBack(), "first back handled");
  assert(await waitUntil(() => !body().contains("kb"), 3000), "the field left, keyboard down");
  assert(body().contains("cuelist"), "still in list mode");
  goBack();
  assert(!body().contains("cuelist"), "list mode left");
  assert(getSelection() !== null, "selection kept");
  assert(shown(el("ipad-tools-cue")), "cue bar with a cue selected");
  goBack();
  assertEq(getSelection(), null, "selection cleared");
  assert(shown(el("ipad-tools")), "bottom bar again");
  goBack();
  assert(await waitUntil(() => closed === 1, 5000), "editor closed");
  assert(el("editor").hidden, "home page shown");
});

void withTimeout(run(), 120000, "tablet page");
