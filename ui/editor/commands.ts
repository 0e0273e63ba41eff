// The editor page's commands: stepping and replaying cues, deleting, trimming and splitting the
// selection, new text items, the full-window preview, the global shortcuts, and the buttons of
// the title bar, the transport, the timeline tool bar and the cue tool row. Every change of the
// draft goes through the edit operations, so through one commit of the store.
import { cueIndexAt, insertIndexByStart } from "../model/draft";
import { store } from "../model/store";
import type { SelectionKind } from "../model/types";
import { insertCue, mergeCueWithNext } from "../edits/cues";
import { addText, deleteItem, findItem, splitItem, trimItem } from "../edits/items";
import { isLocked, lockedMessage } from "../edits/tracks";
import { player } from "../playback/player";
import { defaultTextStyle } from "../model/style";
import { currentWindow } from "../shell/bridge";
import { Latest, sameAs, type Ticket } from "../shell/current";
import { element } from "../shell/modal";
import { isTablet, shortcutLabel } from "../shell/platformLayer";
import { cueList } from "../timeline/cuelist";
import { timeline } from "../timeline/timeline";
import { currentCueIndex, getSelection, isEditorOpen, select, showStatus } from "./state";

const FS_UI_MS = 2500;
const FS_SETTLE_MS = 1500;
const EDGE = 0.05;
const FS_TITLE = "全屏播放（⌘⇧F，Esc 退出）";

export const messages = {
  needDelete: "先选中要删除的片段",
  needTrim: "先选中要裁剪的片段",
  needSplit: "先选中要拆分的片段",
  notInside: "播放头不在选中片段的中间",
  needCue: "先选中一条字幕",
  needMerge: "先选中一条字幕（不能是最后一条）",
  noRoom: "这里放不下新字幕",
  cueSplitRefused: "播放头不在这条字幕中间。改字时按 ⌘B 可以在光标处拆分",
};

// Commands

export function refuseIfLocked(kind: SelectionKind): boolean {
  if (!isLocked(kind)) return false;
  showStatus(lockedMessage(kind));
  return true;
}

/** Steps from the playhead (not from the selection) to the previous or next cue. */
export function stepCue(d: -1 | 1): void {
  const cues = store.draft.cues;
  if (cues.length === 0) return;
  const t = player.time;
  let i = cueIndexAt(cues, t);
  if (i < 0) {
    const after = insertIndexByStart(cues, t);
    i = d > 0 ? after : after - 1;
  } else {
    i += d;
  }
  i = Math.min(Math.max(i, 0), cues.length - 1);
  const cue = cues[i];
  select({ kind: "cue", id: cue.id });
  void player.seek(cue.start);
  timeline.reveal(cue.start);
}

export function replayCue(): void {
  const cue = store.draft.cues[currentCueIndex()];
  if (!cue) return;
  void player.seek(cue.start);
  void player.play(cue.end);
}

export function deleteSelection(): void {
  const sel = getSelection();
  if (!sel) return showStatus(messages.needDelete);
  if (refuseIfLocked(sel.kind)) return;
  deleteItem(sel);
}

export function trimSelection(side: "left" | "right"): void {
  const sel = getSelection();
  if (!sel) return showStatus(messages.needTrim);
  if (refuseIfLocked(sel.kind)) return;
  const item = findItem(sel);
  if (!item) return;
  const start = item.start;
  const end = "end" in item ? item.end : item.start + item.duration;
  const t = player.time;
  if (t <= start + EDGE || t >= end - EDGE) return showStatus(messages.notInside);
  trimItem(sel, side === "left" ? "start" : "end", t, "");
  store.breakCoalesce();
}

export function splitSelection(): void {
  let target = getSelection();
  if (!target) {
    const i = cueIndexAt(store.draft.cues, player.time);
    if (i >= 0) target = { kind: "cue", id: store.draft.cues[i].id };
  }
  if (!target) return showStatus(messages.needSplit);
  if (refuseIfLocked(target.kind)) return;
  const part = splitItem(target, player.time);
  if (part) select(part);
  else showStatus(messages.notInside);
}

export function newTextItem(): void {
  if (refuseIfLocked("text")) return;
  const sel = addText(player.time, defaultTextStyle);
  if (sel) select(sel);
}

function cueSplit(): void {
  const i = currentCueIndex();
  if (i < 0) return showStatus(messages.needCue);
  if (refuseIfLocked("cue")) return;
  const part = splitItem({ kind: "cue", id: store.draft.cues[i].id }, player.time);
  if (part) select(part);
  else showStatus(shortcutLabel(messages.cueSplitRefused));
}

function cueMerge(): void {
  if (refuseIfLocked("cue")) return;
  if (!mergeCueWithNext(currentCueIndex())) showStatus(messages.needMerge);
}

function cueInsert(): void {
  if (refuseIfLocked("cue")) return;
  const id = insertCue(currentCueIndex(), player.time);
  if (!id) return showStatus(messages.noRoom);
  select({ kind: "cue", id });
  cueList.focusCue(id);
}

function cueDelete(): void {
  if (getSelection()?.kind === "cue") deleteSelection();
  else showStatus(messages.needCue);
}

// Full-window preview

let wasOsFullscreen = false;
let lastFullscreenSwitch = 0;
let fsUiTimer = 0;

const fullscreenButton = () => document.getElementById("btn-fullscreen");

export function isFullscreen(): boolean {
  return document.body.classList.contains("fs");
}

export function showFullscreenUi(): void {
  document.body.classList.add("fs-ui");
  clearTimeout(fsUiTimer);
  fsUiTimer = window.setTimeout(() => document.body.classList.remove("fs-ui"), FS_UI_MS);
}

/** The window's switches, one after another, and which of them is the newest. */
let windowTurn: Promise<void> = Promise.resolve();
const fullscreenTurn = new Latest();

export async function setFullscreen(on: boolean): Promise<void> {
  if (on === isFullscreen()) return;
  lastFullscreenSwitch = performance.now();
  document.body.classList.toggle("fs", on);
  const button = fullscreenButton();
  if (button) button.title = on ? "退出全屏（Esc）" : shortcutLabel(FS_TITLE);
  if (isTablet) {
    if (on) showFullscreenUi();
    player.layout();
    return;
  }
  if (on) showFullscreenUi();
  // On and straight off again: the window is switched in the order asked, and an entry the page
  // has left before the host answered is not made at all.
  const ticket = fullscreenTurn.start();
  const turn = windowTurn.then(() => switchWindow(on, ticket));
  windowTurn = turn;
  await turn;
  player.layout();
}

async function switchWindow(on: boolean, ticket: Ticket): Promise<void> {
  if (!ticket.current()) return;
  if (on) {
    wasOsFullscreen = await currentWindow.isFullscreen().catch(() => false);
    if (wasOsFullscreen || !ticket.current()) return;
    try {
      await currentWindow.setFullscreen(true);
    } catch (e) {
      if (ticket.current()) showStatus("全屏失败：" + (e instanceof Error ? e.message : String(e)));
    }
  } else if (!wasOsFullscreen) {
    // Leaving is best effort: the page's own preview is off already.
    await currentWindow.setFullscreen(false).catch(() => {});
  }
}

function toggleFullscreen(): void {
  void setFullscreen(!isFullscreen());
}

/** The window left the system's full screen by other means (the window manager's own key). */
async function onWindowResized(): Promise<void> {
  if (!isFullscreen() || wasOsFullscreen || isTablet) {
    player.layout();
    return;
  }
  if (performance.now() - lastFullscreenSwitch <= FS_SETTLE_MS) return;
  // A switch of the page's own after the question makes its answer stale.
  const ticket = sameAs(() => lastFullscreenSwitch);
  const full = await currentWindow.isFullscreen().catch(() => true);
  if (!full && isFullscreen() && ticket.current()) {
    document.body.classList.remove("fs");
    const button = fullscreenButton();
    if (button) button.title = shortcutLabel(FS_TITLE);
    player.layout();
  }
}

// Global shortcuts

export function isTextInput(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  return el instanceof HTMLElement && el.isContentEditable;
}

const dialogOpen = () => document.querySelector("dialog[open]") !== null;

function openHelp(): void {
  const dlg = document.getElementById("dlg-help") as HTMLDialogElement | null;
  if (dlg && !dlg.open) dlg.showModal();
}

export function onEditorKey(e: KeyboardEvent): void {
  if (!isEditorOpen() || e.isComposing || e.keyCode === 229) return;
  const key = e.key.toLowerCase();
  if (dialogOpen() && key !== "escape") return;
  const mod = e.metaKey || e.ctrlKey;
  const act = (fn: () => void) => {
    e.preventDefault();
    fn();
  };
  // Anywhere, text fields included.
  if (mod && key === "z") return act(() => (e.shiftKey ? store.redo() : store.undo()));
  if (mod && key === "s") return act(() => void store.save().catch(() => {})); // shown by the save state
  if (mod && key === "/") return act(openHelp);
  if (mod && e.shiftKey && key === "f") return act(toggleFullscreen);
  if (key === "escape") {
    if (isFullscreen() && !dialogOpen()) act(() => void setFullscreen(false));
    return;
  }
  if (isTextInput(document.activeElement)) return;
  const sel = getSelection();
  if (key === " ") return act(() => player.toggle());
  if (key === "arrowleft" || key === "arrowright") {
    const step = (e.shiftKey ? 0.1 : 2) * (key === "arrowleft" ? -1 : 1);
    // Whole milliseconds: ten steps of 0.1 s from 4 s land on 5 s, not on 4.9999999999999964,
    // so a split made there puts the cue boundary where the time display says.
    return act(() => void player.seek(Math.round((player.time + step) * 1000) / 1000));
  }
  if (key === "arrowup") return act(() => stepCue(-1));
  if (key === "arrowdown") return act(() => stepCue(1));
  if (key === "r" && !mod) return replayCue();
  if (key === "enter") {
    return act(() => {
      const i = currentCueIndex();
      if (i >= 0) timeline.editCue(store.draft.cues[i].id);
    });
  }
  if (mod && key === "b") return act(splitSelection);
  if ((key === "backspace" || key === "delete") && sel) return act(deleteSelection);
  if (key === "q" && !mod && sel) return act(() => trimSelection("left"));
  if (key === "w" && !mod && sel) return act(() => trimSelection("right"));
  if (mod && (key === "=" || key === "+")) return act(() => timeline.zoom(1.5));
  if (mod && key === "-") act(() => timeline.zoom(1 / 1.5));
}

// Wiring

function on<K extends keyof HTMLElementEventMap>(id: string, type: K, fn: (e: HTMLElementEventMap[K]) => void): void {
  element(id).addEventListener(type, fn);
}

/** Installs the key handler and the buttons; `leave` closes the editor (the home button). */
export function wireCommands(leave: () => void): void {
  document.addEventListener("keydown", onEditorKey);

  on("btn-home", "click", () => {
    void setFullscreen(false);
    leave();
  });
  on("draft-name", "change", () => {
    const field = element<HTMLInputElement>("draft-name");
    const name = field.value.trim();
    // A name of blanks only would leave the draft without a name: the stored one comes back.
    if (!name) {
      field.value = store.draft.name;
      return;
    }
    if (name !== store.draft.name) store.commit("edit", (d) => void (d.name = name));
    field.value = name;
  });
  on("btn-play", "click", () => player.toggle());
  on("pb-prev", "click", () => stepCue(-1));
  on("pb-next", "click", () => stepCue(1));
  on("pb-back", "click", () => void player.seek(Math.round((player.time - 2) * 1000) / 1000));
  on("pb-replay", "click", replayCue);
  on("ratio", "change", () => {
    const ratio = element<HTMLSelectElement>("ratio").value;
    store.commit("edit", (d) => void (d.ratio = ratio));
    player.layout();
  });
  on("btn-fullscreen", "click", toggleFullscreen);
  on("stage", "dblclick", toggleFullscreen);
  document.addEventListener("mousemove", () => {
    if (isFullscreen()) showFullscreenUi();
  });
  currentWindow.onResized(() => void onWindowResized());

  on("btn-undo", "click", () => store.undo());
  on("btn-redo", "click", () => store.redo());
  on("pb-undo", "click", () => store.undo());
  on("pb-redo", "click", () => store.redo());
  on("tl-split", "click", splitSelection);
  on("tl-trim-left", "click", () => trimSelection("left"));
  on("tl-trim-right", "click", () => trimSelection("right"));
  on("tl-delete", "click", deleteSelection);
  on("tl-text", "click", newTextItem);
  on("tl-proof", "click", () => timeline.zoomForProofread());
  on("tl-fit", "click", () => timeline.zoomToFit());
  on("tl-zoom-out", "click", () => timeline.zoom(1 / 1.5));
  on("tl-zoom-in", "click", () => timeline.zoom(1.5));
  const slider = element<HTMLInputElement>("tl-zoom");
  slider.addEventListener("input", () => timeline.setZoomFrac(Number(slider.value) / 1000));
  timeline.onZoom = (frac) => {
    // Never under the user's hand: the value follows the timeline only while not dragged.
    if (document.activeElement !== slider) slider.value = String(Math.round(frac * 1000));
    slider.style.setProperty("--p", `${frac * 100}%`);
  };
  on("btn-help", "click", openHelp);

  on("cue-split", "click", cueSplit);
  on("cue-merge", "click", cueMerge);
  on("cue-insert", "click", cueInsert);
  on("cue-delete", "click", cueDelete);
  on("cue-follow", "change", () => (cueList.follow = element<HTMLInputElement>("cue-follow").checked));
}
