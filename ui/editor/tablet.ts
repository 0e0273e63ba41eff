// The editor on tablets: a proofreading tool with big bottom bars, a full cue-list mode for
// typing, a bar riding on the on-screen keyboard, and the back action that unwinds the preview,
// the list mode, the selection and then the editor. Wired only on tablets; the desktop never
// builds any of it.
import { store } from "../model/store";
import { insertCue, mergeCueWithNext, setCueText, splitCue } from "../edits/cues";
import { deleteItem } from "../edits/items";
import { player } from "../playback/player";
import { element } from "../shell/modal";
import { addBackHandler, safeAreaTop } from "../shell/platformLayer";
import { cueList } from "../timeline/cuelist";
import { timeline } from "../timeline/timeline";
import { isFullscreen, refuseIfLocked, setFullscreen } from "./commands";
import { h, icon } from "./dom";
import { closeEditor } from "./editor";
import { currentCueIndex, getSelection, isEditorOpen, select, showStatus } from "./state";
import "./tablet.css";

/** How much the visual viewport must shrink while typing to count as a keyboard. */
const KEYBOARD_PX = 120;
const FOCUS_SETTLE_MS = 50;

export const tabletMessages = {
  noSplit: "把光标放在要拆开的地方再点「拆分」",
  first: "已经是第一条",
  last: "已经是最后一条",
  noRoom: "后面放不下了",
};

const ICON = {
  list: ["M4 5h12", "M4 10h12", "M4 15h8"],
  split: ["M10 2.5v15", "M2.5 6.5h5v7h-5z", "M12.5 6.5h5v7h-5z"],
  merge: ["M2.5 6.5h6v7h-6z", "M11.5 6.5h6v7h-6z", "M8.5 10h3"],
  insert: ["M10 4v12", "M4 10h12"],
  del: ["M3.5 5.5h13", "M8 5.5v-2h4v2", "M5.5 5.5l.8 11h7.4l.8-11"],
  proof: ["M2.5 4.5h15v11h-15z", "M5 9h10", "M5 12h6"],
  back: ["M10 5 5 10l5 5", "M15 5l-5 5 5 5"],
  copy: ["M7 7h9v9H7z", "M4 13V4h9"],
  up: ["M10 15V5", "M6 9l4-4 4 4"],
  down: ["M10 5v10", "M6 11l4 4 4-4"],
  done: ["M4 10.5 8 14.5 16 6"],
} as const;

function barButton(attr: string, key: keyof typeof ICON, label: string, cls?: string): HTMLButtonElement {
  return h("button", { type: "button", [attr]: key, class: cls }, icon(...ICON[key]), h("span", null, label));
}

/** The bars and the list header, made once on the page's own elements. */
function buildBars(): void {
  const editor = element("editor");
  const tools = h(
    "div",
    { id: "ipad-tools", class: "ipad-tools" },
    barButton("data-it", "list", "编辑字幕"),
    barButton("data-it", "split", "拆分"),
    barButton("data-it", "merge", "合并"),
    barButton("data-it", "insert", "插入"),
    barButton("data-it", "del", "删除"),
    barButton("data-it", "proof", "字幕视图"),
  );
  const back = h("button", { type: "button", "data-ct": "back", class: "it-back", title: "返回" }, icon(...ICON.back));
  const cueTools = h(
    "div",
    { id: "ipad-tools-cue", class: "ipad-tools" },
    back,
    barButton("data-ct", "split", "分割"),
    barButton("data-ct", "list", "编辑字幕"),
    barButton("data-ct", "copy", "复制"),
    barButton("data-ct", "del", "删除"),
    barButton("data-ct", "merge", "向下合并"),
    barButton("data-ct", "insert", "插入"),
  );
  const kb = h(
    "div",
    { id: "kb-bar" },
    barButton("data-kb", "split", "拆分"),
    barButton("data-kb", "up", "向上合并"),
    barButton("data-kb", "down", "向下合并"),
    barButton("data-kb", "del", "删除", "danger"),
    h("span", { class: "grow" }),
    barButton("data-kb", "done", "完成", "kb-done"),
  );
  editor.append(tools, cueTools, kb);
  const head = document.querySelector<HTMLElement>("#tab-cues .cue-head");
  head?.replaceChildren(
    h("span"),
    h("span", { class: "cue-head-title" }, "编辑字幕"),
    h("button", { type: "button", id: "cue-head-done", title: "收起" }, icon(...ICON.done)),
  );
}

/** Runs a desktop command through its own button, so both places act the same. */
function run(id: string): void {
  (document.getElementById(id) as HTMLButtonElement | null)?.click();
}

function nextFrame(fn: () => void): void {
  requestAnimationFrame(() => fn());
}

export function setCueListMode(on: boolean): void {
  const body = document.body;
  if (body.classList.contains("cuelist") === on) return;
  if (!on) (document.activeElement as HTMLElement | null)?.blur?.();
  body.classList.toggle("cuelist", on);
  player.layout();
  timeline.request();
  if (on) {
    const cue = store.draft.cues[currentCueIndex()];
    if (cue) {
      select({ kind: "cue", id: cue.id });
      nextFrame(() => cueList.reveal(cue.id, "center"));
    }
  }
}

/** A double tap on a cue block: the list opens with that cue's text field focused. */
export function editCueText(id: string): void {
  setCueListMode(true);
  nextFrame(() => cueList.focusCue(id));
}

function insertInList(): void {
  setCueListMode(true);
  nextFrame(() => run("cue-insert"));
}

function onToolBar(key: string): void {
  if (key === "list") setCueListMode(true);
  else if (key === "split") run("cue-split");
  else if (key === "merge") run("cue-merge");
  else if (key === "insert") insertInList();
  else if (key === "del") run("cue-delete");
  else if (key === "proof") timeline.zoomForProofread();
}

function copyCue(i: number): void {
  if (refuseIfLocked("cue")) return;
  const cue = store.draft.cues[i];
  const id = insertCue(i, cue.end);
  if (!id) return showStatus(tabletMessages.noRoom);
  setCueText(id, cue.text);
  select({ kind: "cue", id });
}

function onCueBar(key: string): void {
  if (key === "back") return select(null);
  const i = currentCueIndex();
  if (i < 0) return;
  if (key === "split") run("cue-split");
  else if (key === "list") setCueListMode(true);
  else if (key === "copy") copyCue(i);
  else if (key === "del") run("cue-delete");
  else if (key === "merge") run("cue-merge");
  else if (key === "insert") insertInList();
}

/** Code points before a UTF-16 offset: the split counts characters the way the cue text does. */
function codePointsBefore(text: string, offset: number): number {
  return Array.from(text.slice(0, offset)).length;
}

export function keyboardBarAction(kind: string): void {
  const id = cueList.focusedId();
  const cues = store.draft.cues;
  const i = id ? cues.findIndex((c) => c.id === id) : -1;
  const field = document.activeElement instanceof HTMLInputElement || document.activeElement instanceof HTMLTextAreaElement ? document.activeElement : null;
  if (kind === "done") {
    field?.blur();
    return;
  }
  if (!id || i < 0) return;
  if (refuseIfLocked("cue")) return;
  if (kind === "split") {
    const caret = field ? codePointsBefore(field.value, field.selectionStart ?? 0) : 0;
    const part = splitCue(i, player.time, caret);
    if (part) cueList.focusCue(part, 0, false);
    else showStatus(tabletMessages.noSplit);
  } else if (kind === "up") {
    if (i === 0) return showStatus(tabletMessages.first);
    const prev = cues[i - 1];
    const at = prev.text.length;
    if (mergeCueWithNext(i - 1)) cueList.focusCue(prev.id, at, false);
  } else if (kind === "down") {
    if (i === cues.length - 1) return showStatus(tabletMessages.last);
    const at = field ? field.value.length : cues[i].text.length;
    if (mergeCueWithNext(i)) cueList.focusCue(id, at, false);
  } else if (kind === "del") {
    deleteItem({ kind: "cue", id });
    const left = store.draft.cues;
    const next = left[Math.min(i, left.length - 1)];
    if (next) cueList.focusCue(next.id);
    else (document.activeElement as HTMLElement | null)?.blur?.();
  }
}

// Keyboard detection

let baseHeight = 0;
let keyboardUp = false;

function viewportHeight(): number {
  return window.visualViewport?.height ?? window.innerHeight;
}

function editing(): boolean {
  if (!cueList.focusedId()) return false;
  const f = document.activeElement;
  return !((f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement) && f.readOnly);
}

export function isKeyboardUp(): boolean {
  return keyboardUp;
}

export function updateKeyboardBand(): void {
  const vv = window.visualViewport;
  if (!vv) return;
  const typing = editing();
  if (!typing) baseHeight = Math.max(vv.height, window.innerHeight * 0.6);
  const up = typing && vv.height < baseHeight - KEYBOARD_PX;
  const st = element("editor").style;
  if (up) {
    const top = safeAreaTop();
    st.position = "fixed";
    st.left = "0";
    st.right = "0";
    st.top = `${Math.round(vv.offsetTop + top)}px`;
    st.height = `${Math.round(vv.height - top)}px`;
  } else {
    st.position = st.left = st.right = st.top = st.height = "";
  }
  if (up !== keyboardUp) {
    keyboardUp = up;
    document.body.classList.toggle("kb", up);
    player.focusBand = up;
    player.layout();
    timeline.request();
  }
  if (up) {
    nextFrame(() => {
      const id = cueList.focusedId();
      if (id) cueList.reveal(id, "start");
    });
  }
}

function wireKeyboard(): void {
  baseHeight = viewportHeight();
  const vv = window.visualViewport;
  if (vv) {
    vv.addEventListener("resize", updateKeyboardBand);
    vv.addEventListener("scroll", updateKeyboardBand);
    const later = () => window.setTimeout(updateKeyboardBand, FOCUS_SETTLE_MS);
    document.addEventListener("focusin", later);
    document.addEventListener("focusout", later);
  }
  window.addEventListener("resize", () => {
    if (!editing()) baseHeight = viewportHeight();
  });
  const bar = element("kb-bar");
  // The text field keeps the focus, so the keyboard stays up while the bar acts.
  bar.addEventListener("mousedown", (e) => e.preventDefault());
  bar.addEventListener(
    "touchstart",
    (e) => {
      const b = (e.target as Element).closest<HTMLElement>("[data-kb]");
      if (!b) return;
      e.preventDefault();
      keyboardBarAction(b.dataset.kb ?? "");
    },
    { passive: false },
  );
  bar.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLElement>("[data-kb]");
    if (b) keyboardBarAction(b.dataset.kb ?? "");
  });
}

/** The platform's back action inside the editor: preview, list mode, selection, then the editor. */
export function editorBack(): boolean {
  if (!isEditorOpen()) return false;
  if (isFullscreen()) void setFullscreen(false);
  else if (document.body.classList.contains("cuelist")) setCueListMode(false);
  else if (getSelection()) select(null);
  else {
    void setFullscreen(false);
    void closeEditor();
  }
  return true;
}

let wired = false;

export function initTabletMode(): void {
  if (wired) return;
  wired = true;
  buildBars();
  timeline.setIpadMode();
  document.addEventListener("visibilitychange", () => {
    if (document.hidden && player.playing) player.pause();
  });
  addBackHandler(editorBack);
  element("ipad-tools").addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLElement>("[data-it]");
    if (b) onToolBar(b.dataset.it ?? "");
  });
  element("ipad-tools-cue").addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLElement>("[data-ct]");
    if (b) onCueBar(b.dataset.ct ?? "");
  });
  element("cue-head-done").addEventListener("click", () => setCueListMode(false));
  // pb-undo and pb-redo are wired with the other transport buttons.
  wireKeyboard();
}
