// The editor page on the page's own markup in the real engine: opening a draft of real media,
// the global keys, splitting with undo and redo written to draft.json, the name field, a save
// that fails (the editor stays open with the edits), a locked track, the help dialog, the
// full-window preview, text from the draft shown as text, and closing back to the home page.
import { newDraft } from "../model/draft";
import type { LocalDraft } from "../model/library";
import { store } from "../model/store";
import type { Draft } from "../model/types";
import { closeEditor, getSelection, initEditor, openEditor, select } from "../editor/editor";
import { materialsPanel } from "../editor/materials";
import { player } from "../playback/player";
import { timeline } from "../timeline/timeline";
import { invoke } from "../shell/bridge";
import { initPlatform } from "../shell/platformLayer";
import { wireDataClose } from "../shell/confirm";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { loadSkeleton, settle } from "./skeleton";

const dir = `${fixtureDir}/d1`;
const el = (id: string) => document.getElementById(id) as HTMLElement;
const text = (id: string) => el(id).textContent ?? "";
let closed = 0;

function seededDraft(): Draft {
  const d = newDraft("海边<b>日出</b>");
  d.materials = [
    { id: "v", kind: "video", name: "clip.mp4", path: `${fixtureDir}/clip.mp4`, size: 1, duration: 30, width: 320, height: 180, hasAudio: true },
    { id: "p", kind: "image", name: "still.png", path: `${fixtureDir}/still.png`, size: 1, duration: 0, width: 640, height: 360 },
    { id: "s", kind: "audio", name: "sound.m4a", path: `${fixtureDir}/sound.m4a`, size: 1, duration: 10 },
  ];
  d.visual = [{ id: "c1", materialId: "v", start: 0, in: 0, duration: 30, volume: 1, muted: false, scale: 1, x: 0, y: 0 }];
  d.audio = [{ id: "a1", materialId: "s", start: 0, in: 0, duration: 10, volume: 1, muted: false }];
  d.cues = [
    { id: "q1", start: 1, end: 3, text: "甲乙" },
    { id: "q2", start: 4, end: 6, text: "乙丙<img src=x onerror=alert(1)>" },
    { id: "q3", start: 7, end: 9, text: "丙" },
  ];
  return d;
}

/** What may have taken the keys: the dialogs open and the element with the focus. */
function keyHolders(): string {
  const open = [...document.querySelectorAll("dialog[open]")].map((d) => `${d.id}: ${(d.textContent ?? "").trim().slice(0, 80)}`);
  const a = document.activeElement;
  return `dialogs [${open.join("; ")}] focus ${a?.tagName ?? "none"}#${a?.id ?? ""} editor open ${!el("editor").hidden}`;
}

function press(key: string, mods: { ctrl?: boolean; shift?: boolean } = {}): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e;
}

async function onDisk(): Promise<Draft> {
  return JSON.parse(await invoke<string>("read_text", { path: `${dir}/draft.json` })) as Draft;
}

/**
 * Waits until draft.json holds what `ok` wants. The autosave runs 800 ms after a change; the
 * deadline is generous because a fresh media framework may hold the page for a moment.
 */
async function diskHolds(ok: (d: Draft) => boolean, what: string): Promise<void> {
  const end = performance.now() + 10_000;
  let seen = "";
  for (;;) {
    try {
      const d = await onDisk();
      if (ok(d)) return;
      seen = `${d.cues.length} cues, name ${d.name}`;
    } catch (e) {
      // not written yet or mid-replacement: look again
      seen = String(e);
    }
    if (performance.now() > end) throw new Error(`draft.json: ${what} not written within 10 s (it holds ${seen}; dirty ${store.dirty})`);
    await settle(50);
  }
}

async function open(draft: Draft): Promise<void> {
  await invoke("make_dir", { path: dir });
  await invoke("write_text_atomic", { path: `${dir}/draft.json`, content: JSON.stringify(draft) });
  const info = await invoke<{ mtime_ms: number }>("file_info", { path: `${dir}/draft.json` });
  const entry: LocalDraft = { dir, draft: structuredClone(draft), mtime: info.mtime_ms };
  await openEditor(entry, () => closed++);
}

check("a draft opens in the page with its time, count and name set as text", async () => {
  await loadSkeleton();
  initPlatform();
  wireDataClose();
  initEditor();
  await open(seededDraft());
  assert(!el("editor").hidden && el("home").hidden, "the editor replaces the home page");
  assertEq(text("time"), "00:00:00.0 / 00:00:30", "time");
  assertEq(text("cue-count"), "3 条", "count");
  assertEq((el("draft-name") as HTMLInputElement).value, "海边<b>日出</b>", "name field");
  assert((el("btn-undo") as HTMLButtonElement).disabled, "undo disabled");
  assert(/^\d\d:\d\d:\d\d 自动保存本地$/.test(text("save-state")), `save state: ${text("save-state")}`);
  assert(await waitUntil(() => !!document.querySelector("#cue-list li[data-id=q2] input"), 15_000), "cue rows");
  const row = document.querySelector<HTMLInputElement>("#cue-list li[data-id=q2] input")!;
  assertEq(row.value, "乙丙<img src=x onerror=alert(1)>", "cue text kept as text");
  // Picture tiles of the materials panel are the page's own images.
  assert(!document.querySelector("#editor img:not(.mat .thumb img)"), "no markup made from draft text");
});

check("keys: arrows seek and walk the cues, Ctrl+B splits, undo and redo reach draft.json", async () => {
  for (let i = 0; i < 3; i++) press("ArrowRight");
  assertEq(text("time"), "00:00:06.0 / 00:00:30", "→ three times");
  press("ArrowLeft", { shift: true });
  assertEq(text("time"), "00:00:05.9 / 00:00:30", "Shift+←");
  press("ArrowDown");
  assertEq(getSelection(), { kind: "cue", id: "q3" }, "↓ from inside 乙丙");
  press("ArrowUp");
  press("ArrowUp");
  assertEq(getSelection(), { kind: "cue", id: "q1" }, "↑ twice");
  press("ArrowDown");
  assertEq(getSelection(), { kind: "cue", id: "q2" }, "↓ to 乙丙");
  for (let i = 0; i < 10; i++) press("ArrowRight", { shift: true });
  assertEq(text("time"), "00:00:05.0 / 00:00:30", "Shift+→ ten times from 4 s");
  assert(press("b", { ctrl: true }).defaultPrevented, "Ctrl+B taken");
  assertEq(store.draft.cues.length, 4, "split");
  // The views follow the store at the next frame.
  await waitUntil(() => text("cue-count") === "4 条", 15_000);
  assertEq(text("cue-count"), "4 条", "count");
  await diskHolds((d) => d.cues.length === 4, "four cues");
  press("z", { ctrl: true });
  assertEq(store.draft.cues.length, 3, "undo");
  await diskHolds((d) => d.cues.length === 3, "three cues after undo");
  press("Z", { ctrl: true, shift: true });
  assertEq(store.draft.cues.length, 4, "redo");
  await waitUntil(() => !(el("btn-undo") as HTMLButtonElement).disabled, 15_000);
  assert(!(el("btn-undo") as HTMLButtonElement).disabled, "undo enabled");
});

check("Ctrl+B in a gap with nothing chosen says what to do; a locked track refuses and writes nothing", async () => {
  await player.seek(3.5);
  select(null);
  press("b", { ctrl: true });
  assertEq(text("ed-status"), "先选中要拆分的片段", "message");
  assert(el("ed-status").classList.contains("show"), "toast shown");
  await diskHolds((d) => d.cues.length === 4, "state before the lock");
  store.commit("edit", (d) => void (d.trackLock.cue = true));
  await diskHolds((d) => d.trackLock.cue === true, "the lock");
  const before = await invoke<string>("read_text", { path: `${dir}/draft.json` });
  await player.seek(4.5);
  press("b", { ctrl: true });
  assertEq(text("ed-status"), "字幕轨锁住了，先点轨道头的锁解开", "locked message");
  assertEq(store.draft.cues.length, 4, "no split");
  await settle(1000);
  assertEq(await invoke<string>("read_text", { path: `${dir}/draft.json` }), before, "draft.json unchanged");
  store.commit("edit", (d) => void (d.trackLock.cue = false));
});

check("Enter edits the current cue on the timeline; the cue row buttons insert, merge and delete", async () => {
  select({ kind: "cue", id: "q1" });
  assert(press("Enter").defaultPrevented, `Enter taken (${keyHolders()})`);
  assert(timeline.isEditing() && document.activeElement === timeline.editor, "inline editor open");
  press("Escape"); // reaches the inline editor, which has the focus
  assert(await waitUntil(() => !timeline.isEditing(), 15_000), "inline editor closed");
  const count = store.draft.cues.length;
  await player.seek(1.5);
  el("cue-insert").click();
  assertEq(store.draft.cues.length, count + 1, "inserted");
  const added = getSelection();
  assert(added?.kind === "cue" && document.activeElement === document.querySelector(`#cue-list li[data-id="${added.id}"] input`), "new cue's field has the focus");
  (document.activeElement as HTMLElement).blur();
  el("cue-merge").click();
  assertEq(store.draft.cues.length, count, "merged with the next");
  select(null);
  await player.seek(3.5);
  el("cue-delete").click();
  assertEq(text("ed-status"), "先选中一条字幕", "delete needs a cue");
  const zoom = timeline.pxPerSec;
  press("=", { ctrl: true });
  assert(timeline.pxPerSec > zoom, "Ctrl+= zooms in");
  el("tl-fit").click();
  const ratio = el("ratio") as HTMLSelectElement;
  ratio.value = "9:16";
  ratio.dispatchEvent(new Event("change"));
  assertEq(store.draft.ratio, "9:16", "ratio committed");
  const stage = el("stage").getBoundingClientRect();
  assert(stage.height > stage.width, `portrait stage ${stage.width}x${stage.height}`);
  press("z", { ctrl: true });
  assertEq(store.draft.ratio, "16:9", "undo brings the ratio back");
  await waitUntil(() => ratio.value === "16:9", 15_000);
  assertEq(ratio.value, "16:9", "select follows");
});

check("the name field commits a trimmed name; blanks bring the stored name back", async () => {
  const name = el("draft-name") as HTMLInputElement;
  // Every time shown so far (the open's, the earlier saves') lies in an earlier second than the
  // change below, so only the save of this change can show a time from then on.
  await settle(1100);
  const changedAt = Date.now();
  name.value = "  新名字  ";
  name.dispatchEvent(new Event("change"));
  await diskHolds((d) => d.name === "新名字", "the new name");
  const secondOfDay = (ms: number) => {
    const d = new Date(ms);
    return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds();
  };
  const from = secondOfDay(changedAt);
  // The file is in place a moment before the host's answer reaches the page: the state may show
  // the save before this one until then, never a time outside this save's span.
  let shown: RegExpExecArray | null = null;
  let inSpan = false;
  let to = from;
  await waitUntil(() => {
    shown = /^(\d\d):(\d\d):(\d\d) 自动保存本地$/.exec(text("save-state"));
    to = secondOfDay(Date.now());
    if (!shown) return false;
    const at = Number(shown[1]) * 3600 + Number(shown[2]) * 60 + Number(shown[3]);
    // (A span across midnight wraps.)
    inSpan = from <= to ? at >= from && at <= to : at >= from || at <= to;
    return inSpan;
  }, 10_000);
  assert(shown, `save state: ${text("save-state")}`);
  assert(inSpan, `the save state shows ${text("save-state")}, not the time of this save (${from}–${to} s of the day)`);
  const undo = store.undoStack.length;
  name.value = "   ";
  name.dispatchEvent(new Event("change"));
  assertEq(name.value, "新名字", "stored name back");
  assertEq(store.undoStack.length, undo, "nothing committed");
});

check("help opens on Ctrl+/ and Space does not play under it; the preview fills the window", async () => {
  press("/", { ctrl: true });
  const help = el("dlg-help") as HTMLDialogElement;
  assert(help.open, `help open (${keyHolders()})`);
  press(" ");
  assert(!player.playing, "Space under the dialog does nothing");
  // Escape itself closes the dialog only as a real key press (scripts/e2e-dialogkeys.sh).
  help.close();
  await settle();
  press("F", { ctrl: true, shift: true });
  assert(document.body.classList.contains("fs"), "preview on");
  const centre = document.querySelector(".ed-centre")!.getBoundingClientRect();
  assertEq([centre.width, centre.height], [window.innerWidth, window.innerHeight], "fills the window");
  press("Escape");
  await waitUntil(() => !document.body.classList.contains("fs"), 15_000);
  assert(!document.body.classList.contains("fs"), "Esc leaves the preview");
});

check("a failed save shows in red; closing keeps the editor open with the edits", async () => {
  await invoke("remove_file", { path: `${dir}/draft.json` });
  await invoke("make_dir", { path: `${dir}/draft.json` });
  store.commit("edit", (d) => void (d.name = "改了没存上"));
  assert(await waitUntil(() => text("save-state").startsWith("保存失败："), 15_000), `save state: ${text("save-state")}`);
  assert(el("save-state").classList.contains("bad"), "drawn as a failure");
  const closing = closeEditor();
  assert(await waitUntil(() => (el("dlg-confirm") as HTMLDialogElement).open, 15_000), "asked");
  assert(text("cfm-desc").startsWith("保存失败："), text("cfm-desc"));
  (document.querySelector("#cfm-btns button") as HTMLButtonElement).click(); // the first: stay
  assertEq(await closing, false, "stays open");
  assert(!el("editor").hidden, "editor shown");
  assertEq(store.draft.name, "改了没存上", "edit kept");
  assertEq(closed, 0, "home not told");
});

check("once the file can be written again, closing saves and returns to the home page", async () => {
  await invoke("remove_empty_dir", { path: `${dir}/draft.json` });
  assertEq(await closeEditor(), true, "closed");
  assert(el("editor").hidden && !el("home").hidden, "home shown");
  assertEq(closed, 1, "onClose called once");
  assertEq((await onDisk()).name, "改了没存上", "the kept edit is on disk");
});

check("a draft whose media files are gone opens, and opening writes nothing", async () => {
  const draft = seededDraft();
  for (const m of draft.materials) m.path = `${fixtureDir}/gone/${m.name}`;
  await open(draft);
  // An export started right after the open must know: the look at the files is over by then.
  assertEq([...materialsPanel.missing].sort(), ["p", "s", "v"], "missing once opened");
  const before = await invoke<string>("read_text", { path: `${dir}/draft.json` });
  assert(!el("editor").hidden, "editor shown");
  assertEq(text("time"), "00:00:00.0 / 00:00:30", "time");
  assertEq(text("cue-count"), "3 条", "count");
  await settle(1500);
  assertEq(await invoke<string>("read_text", { path: `${dir}/draft.json` }), before, "draft.json untouched");
  assertEq(await closeEditor(), true, "closed");
});

void run();
