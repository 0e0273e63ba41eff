// The editor page: opens a draft into the store and closes it again, brings every view up to
// date after each change of the store, shows the save state and the status toast, and answers
// the window's close request. The commands and shortcuts are in ./commands.
import type { LocalDraft } from "../model/library";
import { formatTime } from "../model/draft";
import { SAVE_RETRY_MS, store, UNSAVED_TEXT, type ChangeKind, type SaveState } from "../model/store";
import { audioEngine } from "../playback/audio";
import { player } from "../playback/player";
import { currentWindow } from "../shell/bridge";
import { Latest } from "../shell/current";
import { ask, showAlert } from "../shell/confirm";
import { element, setText } from "../shell/modal";
import { isTablet } from "../shell/platformLayer";
import { knownCause, reasonText } from "../shell/reason";
import { cueList } from "../timeline/cuelist";
import { timeline, TYPING_MAX_WAIT_MS, TYPING_PAUSE_MS } from "../timeline/timeline";
import { setFullscreen, wireCommands } from "./commands";
import { coverOpened, editCover, followCover, loadCoverUrl, wireCoverDialog } from "./cover";
import { inspector } from "./inspector";
import { initSplitters } from "./layout";
import { initMaterials, materialsPanel, syncMaterials } from "./materials";
import { wireSubtitles } from "./subtitles";
import { closeDialog as closeExportDialog, initExportDialog, openExportDialog } from "../export/dialog";
import { confirmQuitWhileExporting, isExporting, setEditorCloser } from "../export/run";
import { dropStaleSelection, getSelection, hideStatus, isEditorOpen, onSelectionChange, resetSelection, select, showStatus } from "./state";
import { editCueText, initTabletMode } from "./tablet";

export { getSelection, isEditorOpen, select, showStatus, currentCueIndex } from "./state";
export { setFullscreen, stepCue, replayCue, deleteSelection, trimSelection, splitSelection } from "./commands";

const SAVED_SUFFIX = "自动保存本地";
const SAVE_FAILED = "保存失败：";

let onClose: (() => void) | null = null;
let maximisedByEditor = false;
/** Raised by every open and close: work begun for one opening drops its result after another. */
/** Opening a draft: a later opening, or a close, makes an earlier one's answers stale. */
const opening = new Latest();
let closing: Promise<boolean> | null = null;
/** The user chose to leave without the edits that could not be written. */
let discardAgreed = false;
/** The object address of the open draft's cover picture, let go when another draft opens. */
let coverUrl: string | null = null;
let wired = false;

const two = (n: number) => String(n).padStart(2, "0");

/** 24-hour local time of day, HH:MM:SS. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** The time display: HH:MM:SS.d / HH:MM:SS, tenths cut; on tablets MM:SS / MM:SS. */
export function timeText(t: number, duration: number, tablet = isTablet): string {
  if (tablet) {
    const ms = (s: number) => {
      const r = Math.floor(Math.max(0, s));
      return `${two(Math.floor(r / 60))}:${two(r % 60)}`;
    };
    return `${ms(t)} / ${ms(duration)}`;
  }
  return `${formatTime(t, true).slice(0, 10)} / ${formatTime(duration)}`;
}

function updateTimeDisplay(t: number): void {
  setText(element("time"), timeText(t, player.duration));
}

// Save state

/**
 * A failed autosave as the title bar says it: the cause in Chinese where it is a known one (as
 * the home page says it), else the system's words without the file's path; and that the store
 * keeps trying.
 */
export function saveFailedText(hostText: string): string {
  const cause = knownCause(hostText, "write") ?? (hostText.replace(/^.*draft\.json(\.tmp)?: /s, "").trim() || "原因不明");
  return `${SAVE_FAILED}${cause}，每 ${SAVE_RETRY_MS / 1000} 秒自动重试`;
}

export function onSaveState(state: SaveState, text?: string): void {
  const el = element("save-state");
  const failed = el.classList.contains("bad");
  if (state === "saving") {
    // The time of the last real write stays while the next one runs.
    if (el.textContent === "" || failed) el.textContent = "保存中…";
    el.classList.remove("bad");
  } else if (state === "saved") {
    el.textContent = `${clockText(Date.now())} ${SAVED_SUFFIX}`;
    el.classList.remove("bad");
  } else {
    el.textContent = saveFailedText(text ?? "");
    el.classList.add("bad");
  }
}

// Store listener

function setDisabled(ids: string[], disabled: boolean): void {
  for (const id of ids) {
    const el = document.getElementById(id) as HTMLButtonElement | null;
    // Set only when it differs: a button given its state again has its style looked at anew.
    if (el && el.disabled !== disabled) el.disabled = disabled;
  }
}

/** How much of the views a change needs brought up to date; the larger need covers the smaller. */
const NEED: Record<ChangeKind, number> = { edit: 0, structure: 1, undo: 1, load: 2 };
/** The largest change since the views were last brought up to date, or null. */
let pendingKind: ChangeKind | null = null;
let viewsFrame = 0;
/** When the views' frame was asked for: a frame that began after that runs it. */
let viewsAskedAt = 0;
/** Changes of the store, and keys typed into a cue, since the views were last brought up to date. */
let changesSinceViews = 0;
let typedSinceViews = 0;
/** The cues those keys were typed into. */
const typedCues = new Set<string>();

/**
 * After a change of the store: the views follow once a frame, however many commits the frame
 * holds (an import of many files commits once per file). A newly opened draft, an undo and a
 * redo are shown at once: the field being typed in must hold the restored text before the next key.
 */
export function onStoreChange(kind: ChangeKind): void {
  changesSinceViews++;
  if (pendingKind === null || NEED[kind] > NEED[pendingKind]) pendingKind = kind;
  if (kind === "load" || kind === "undo") {
    updateViews();
    return;
  }
  if (viewsFrame) return;
  viewsAskedAt = performance.now();
  viewsFrame = requestAnimationFrame(() => {
    viewsFrame = 0;
    updateViews();
    // In this frame with the rest, not in the next one.
    timeline.flush();
  });
}

/** The views follow the store in the frame that began at `frameTime`, the timeline with them. */
export function viewsDue(frameTime: number): boolean {
  return viewsFrame !== 0 && viewsAskedAt <= frameTime;
}

/** The selection changed while the views waited for their frame: the inspector is built there. */
let selectionMoved = false;

/**
 * The inspector follows the selection at once, or with the views when they wait for their
 * frame: built now, it would be filled again there, and a placement that selects its clip
 * would build it twice.
 */
export function followSelection(): void {
  if (viewsFrame) selectionMoved = true;
  else inspector.refresh(true);
}

/** Brings every view up to date with the store now, if a change is waiting for the next frame. */
export function updateViews(): void {
  const kind = pendingKind;
  if (kind === null) return;
  pendingKind = null;
  if (viewsFrame) cancelAnimationFrame(viewsFrame);
  viewsFrame = 0;
  // Nothing but typed text changed: the timeline follows it at a lower rate (followTyping).
  const typedOnly = kind === "edit" && typedSinceViews >= changesSinceViews;
  const typed = [...typedCues];
  changesSinceViews = 0;
  typedSinceViews = 0;
  typedCues.clear();
  const draft = store.draft;
  // An undo or redo that changes the cover makes cover.png again.
  if (kind === "load") coverOpened();
  else void followCover();
  if (kind !== "edit") syncMaterials(kind);
  // A key's views are kept to what it changed: its cue's row and the stage's captions. The
  // whole list and the player's layout cost each key more than the field it was typed into.
  if (typedOnly) {
    cueList.updateCues(typed);
  } else if (kind === "edit") {
    cueList.update();
  } else {
    dropStaleSelection();
    cueList.render();
    timeline.syncEditor();
  }
  if (typedOnly) player.drawOverlay();
  else player.refresh();
  // The total time follows the draft, not only the playhead.
  updateTimeDisplay(player.time);
  if (typedOnly) timeline.followTyping();
  else timeline.request();
  if (typedOnly && !selectionMoved) panelFollowsTyping();
  else {
    clearTimeout(panelTimer);
    panelTimer = undefined;
    lastTypedAt = -Infinity;
    inspector.refresh(kind !== "edit" || selectionMoved);
  }
  selectionMoved = false;
  setDisabled(["btn-undo", "pb-undo"], !store.canUndo());
  setDisabled(["btn-redo", "pb-redo"], !store.canRedo());
  setText(element("cue-count"), `${draft.cues.length} 条`);
  // Set only when they differ: a select or field given its own value again is drawn anew.
  const name = element<HTMLInputElement>("draft-name");
  if (document.activeElement !== name && name.value !== draft.name) name.value = draft.name;
  const ratio = element<HTMLSelectElement>("ratio");
  if (ratio.value !== draft.ratio) ratio.value = draft.ratio;
}

/** When the views last showed a key, and the panel's update held back while keys come quickly. */
let lastTypedAt = -Infinity;
let panelHeldSince = 0;
let panelTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * The panel's text box shows the cue typed into, as a second copy of the field: a key after a
 * pause is shown in it at once, keys that follow quickly once they pause, at the latest a second
 * after the first of them, just after a frame: with the timeline's block, which follows typing
 * on the same clock, so that one frame carries both. Given the whole text again at every key,
 * the box cost the engine more than the field typed into.
 */
function panelFollowsTyping(): void {
  const now = performance.now();
  const before = lastTypedAt;
  lastTypedAt = now;
  if (now - before >= TYPING_PAUSE_MS && panelTimer === undefined) {
    inspector.refresh(false);
    return;
  }
  if (panelTimer === undefined) panelHeldSince = before;
  else clearTimeout(panelTimer);
  panelTimer = setTimeout(
    () => {
      panelTimer = undefined;
      afterNextFrame(() => inspector.refresh(false));
    },
    Math.max(0, Math.min(TYPING_PAUSE_MS, panelHeldSince + TYPING_MAX_WAIT_MS - now)),
  );
}

/** Longest wait for a frame before an autosave runs anyway: a hidden window draws none. */
const SAVE_FRAME_WAIT_MS = 100;

/**
 * Runs an autosave's work just after the next frame: a frame already asked for (a keystroke's)
 * is not held back by serialising the draft, and a key that comes during it waits that long at
 * most.
 */
export function afterNextFrame(run: () => void): void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    clearTimeout(deadline);
    run();
  };
  const deadline = setTimeout(go, SAVE_FRAME_WAIT_MS);
  requestAnimationFrame(() => setTimeout(go, 0));
}

/** The views were brought up to date for typing since the last frame began. */
let typedSinceFrame = false;

/**
 * Text typed into a cue is shown at once rather than at the next frame: the engine draws a
 * frame as soon as the key's work is done, so the row and the stage are on screen right after
 * it. The timeline's block follows once keys pause (see Timeline.followTyping); a draw asked
 * for by anything else waits until just after that frame (drawn before it, it would hold the
 * rest back). More keys before that frame are shown by it, with whatever else changed.
 */
export function showTyped(cueId: string): void {
  typedSinceViews++;
  typedCues.add(cueId);
  if (typedSinceFrame) return;
  typedSinceFrame = true;
  requestAnimationFrame(() => (typedSinceFrame = false));
  updateViews();
  timeline.drawAfterFrame();
}

// Tabs

export function switchTab(tab: "cues" | "materials"): void {
  for (const b of document.querySelectorAll<HTMLElement>("#editor .tabs [data-tab]")) {
    b.classList.toggle("on", b.dataset.tab === tab);
  }
  element("tab-cues").hidden = tab !== "cues";
  element("tab-materials").hidden = tab !== "materials";
  // The list lays out only while shown; rows near view get their controls then.
  if (tab === "cues") cueList.fillVisible();
}

// Opening and closing

function showPage(editor: boolean): void {
  element("home").hidden = editor;
  element("editor").hidden = !editor;
  // The preview's frames stop by themselves while the editor is hidden.
  if (editor) player.wake();
}

/** Another draft's edits that are not on disk are never loaded over. */
async function refusedOver(): Promise<boolean> {
  if (!store.unsaved || !store.dir || discardAgreed) return false;
  await showAlert("打开草稿", UNSAVED_TEXT);
  return true;
}

export async function openEditor(entry: LocalDraft, close: () => void): Promise<void> {
  if (await refusedOver()) return;
  const ticket = opening.start();
  onClose = close;
  if (!isTablet) {
    try {
      const [maximized, full] = await Promise.all([currentWindow.isMaximized(), currentWindow.isFullscreen()]);
      if (!maximized && !full) {
        await currentWindow.maximize();
        maximisedByEditor = true;
      }
    } catch {
      // A window that cannot be maximised is edited in at its size.
    }
    if (!ticket.current()) return;
  }
  if (await refusedOver()) {
    await giveBackWindow();
    return;
  }
  player.reset();
  const saveState = element("save-state");
  saveState.textContent = `${clockText(entry.mtime)} ${SAVED_SUFFIX}`;
  saveState.classList.remove("bad");
  resetSelection();
  hideStatus();
  store.load(entry, { discard: discardAgreed });
  discardAgreed = false;
  timeline.reset();
  showPage(true);
  player.layout();
  player.refresh();
  updateTimeDisplay(player.time);
  switchTab(isTablet || entry.draft.materials.length > 0 ? "cues" : "materials");
  // An export started right after opening must see which files are missing.
  await materialsPanel.check();
  if (!ticket.current()) return;
  timeline.setCover(null);
  if (coverUrl) URL.revokeObjectURL(coverUrl);
  coverUrl = null;
  if (entry.draft.cover) {
    const url = await loadCoverUrl(entry.dir);
    // A picture read for a draft that is no longer open is not shown over another one.
    if (ticket.current() && store.dir === entry.dir) {
      coverUrl = url;
      timeline.setCover(url);
    } else if (url) {
      URL.revokeObjectURL(url);
    }
  }
}

async function giveBackWindow(): Promise<void> {
  if (!maximisedByEditor) return;
  maximisedByEditor = false;
  await currentWindow.unmaximize().catch(() => {});
}

/**
 * Saves and returns to the home page. Answers false when the editor stays open: the save
 * failed and the user chose to keep the edits.
 */
export function closeEditor(): Promise<boolean> {
  closing ??= doClose().finally(() => (closing = null));
  return closing;
}

async function doClose(): Promise<boolean> {
  // A field still being typed in (the name, say) gives its change now, to be saved with the rest:
  // once closed, the draft takes no change.
  const typing = document.activeElement;
  if (typing instanceof HTMLElement && element("editor").contains(typing)) typing.blur();
  // An import under way stops where it is: what it placed is saved, nothing more comes after.
  store.stopWork("close");
  player.pause();
  let saved = false;
  try {
    // A change that arrives during the write makes one more round; typing has stopped by now.
    for (let round = 0; round < 3 && !saved; round++) saved = await store.save();
  } catch (e) {
    const keep = await ask(
      "保存失败",
      `${SAVE_FAILED}${reasonText(e, "write")}\n现在回到首页，这次没保存上的修改就丢了。`,
      [
        ["留下接着改", true],
        ["不要这些修改", false],
      ] as const,
    );
    if (keep !== false) {
      showStatus("没保存上，草稿还开着：修改都还在");
      return false;
    }
    discardAgreed = true;
    store.discardChanges();
  }
  opening.drop();
  // Answers still on their way (a relink's MD5, a chooser's pick, an SRT file's read) find the
  // draft closed and change nothing: from now on the home page may rename or delete it, and no
  // save of the editor's copy may write it back.
  store.close();
  // The export dialog belongs to the editor: a run or its result goes on in the home page's badge.
  closeExportDialog();
  showPage(false);
  await giveBackWindow();
  const done = onClose;
  onClose = null;
  done?.();
  return true;
}

// Close request of the window

/** Work outside the editor that a quit would cut off: asked about, then stopped. */
export interface QuitGuard {
  busy(): boolean;
  ask(): Promise<boolean>;
  stop(): Promise<void>;
}
const quitGuards: QuitGuard[] = [];

export function addQuitGuard(guard: QuitGuard): void {
  quitGuards.push(guard);
}

async function onCloseRequest(ev: { preventDefault(): void }): Promise<void> {
  if (isEditorOpen()) {
    ev.preventDefault();
    await setFullscreen(false);
    await closeEditor();
    return;
  }
  const busy = quitGuards.filter((g) => g.busy());
  if (!isExporting() && !busy.length) return;
  ev.preventDefault();
  // Every question is answered before anything is stopped: a "no" anywhere keeps it all running.
  for (const g of busy) if (!(await g.ask())) return;
  if (isExporting() && !(await confirmQuitWhileExporting())) return;
  for (const g of busy) await g.stop();
  await currentWindow.destroy();
}

// One-time wiring

export function initEditor(): void {
  if (wired) return;
  wired = true;
  initSplitters(element("editor"));
  const stage = element("stage");
  player.attach(stage, element<HTMLCanvasElement>("overlay"));
  player.selected = getSelection;
  timeline.attach(element<HTMLCanvasElement>("timeline"), {
    getSelection,
    select,
    status: showStatus,
    typed: showTyped,
    editCover,
    viewsDue,
    ...(isTablet ? { editCueText } : {}),
  });
  cueList.attach(element<HTMLOListElement>("cue-list"), { getSelection, select, status: showStatus, settle: updateViews, typed: showTyped });
  inspector.attach(element("inspector"), getSelection);
  onSelectionChange(followSelection);
  store.on(onStoreChange);
  store.onSaveState = onSaveState;
  store.autosaveSlot = afterNextFrame;
  player.onTime(updateTimeDisplay);
  audioEngine.onToolMissing = (text) => {
    if (isEditorOpen()) showStatus(text);
  };
  player.onState((playing) => (element("btn-play").textContent = playing ? "❚❚" : "▶"));
  const area = stage.parentElement;
  if (area && typeof ResizeObserver !== "undefined") new ResizeObserver(() => player.layout()).observe(area);
  wireCommands(() => void closeEditor());
  element("btn-export").addEventListener("click", () => void openExportDialog());
  initExportDialog();
  setEditorCloser(closeEditor);
  initMaterials();
  wireSubtitles(() => switchTab("cues"));
  wireCoverDialog();
  currentWindow.onCloseRequested(onCloseRequest);
  for (const b of document.querySelectorAll<HTMLElement>("#editor .tabs [data-tab]")) {
    b.addEventListener("click", () => switchTab(b.dataset.tab === "materials" ? "materials" : "cues"));
  }
  window.addEventListener("pagehide", () => void store.save().catch(() => {}));
  if (isTablet) initTabletMode();
}
