// What the editor page's views and commands share: the one selection, the status toast, and the
// cue the page considers current. The views never call each other; they read these.
import { cueIndexAt } from "../model/draft";
import { store } from "../model/store";
import type { Selection } from "../model/types";
import { findItem } from "../edits/items";
import { player } from "../playback/player";
import { whileOpen, type Ticket } from "../shell/current";
import { openModal, type ModalSession } from "../shell/modal";
import { isTablet } from "../shell/platformLayer";
import { cueList } from "../timeline/cuelist";
import { timeline } from "../timeline/timeline";

const STATUS_MS = 4000;

let selection: Selection | null = null;
const selectionHooks: Array<() => void> = [];

/** Runs after every real change of the selection (the inspector follows it). */
export function onSelectionChange(fn: () => void): void {
  selectionHooks.push(fn);
}

export function getSelection(): Selection | null {
  return selection;
}

export function sameSelection(a: Selection | null, b: Selection | null): boolean {
  if (!a || !b) return a === b;
  return a.kind === b.kind && a.id === b.id;
}

function markSelcue(): void {
  if (isTablet) document.body.classList.toggle("selcue", selection?.kind === "cue");
}

/** Sets the selection; the views that show it are told only when it really changed. */
export function select(sel: Selection | null): void {
  const old = selection;
  selection = sel ? { kind: sel.kind, id: sel.id } : null;
  if (sameSelection(old, selection)) return;
  cueList.markSelection();
  timeline.request();
  markSelcue();
  for (const fn of selectionHooks) fn();
}

/** Sets the selection without telling the views (a draft being opened rebuilds them anyway). */
export function resetSelection(): void {
  selection = null;
  markSelcue();
}

/** After a rebuild: a selection whose item is gone (deleted, undone) is dropped. */
export function dropStaleSelection(): void {
  if (selection && !findItem(selection)) selection = null;
  markSelcue();
}

export function showStatus(text: string): void {
  const el = document.getElementById("ed-status");
  if (!el) return;
  el.textContent = text;
  el.classList.add("show");
  // The toast is one line of the title bar; a message cut there loses its reason, the part that
  // matters. One that does not fit is shown whole until the user has read it.
  if (el.scrollWidth > el.clientWidth + 1) showWholeMessage(text);
  const running = Number(el.dataset.t);
  if (running) clearTimeout(running);
  el.dataset.t = String(window.setTimeout(() => {
    el.classList.remove("show");
    delete el.dataset.t;
  }, STATUS_MS));
}

/** Takes the toast away at once (a message about the draft closed before is not about this one). */
export function hideStatus(): void {
  const el = document.getElementById("ed-status");
  if (!el) return;
  clearTimeout(Number(el.dataset.t));
  delete el.dataset.t;
  el.classList.remove("show");
  el.textContent = "";
}

let messageSession: ModalSession | null = null;

function showWholeMessage(text: string): void {
  const dlg = document.getElementById("dlg-msg");
  const body = document.getElementById("msg-text");
  if (!(dlg instanceof HTMLDialogElement) || !body) return;
  body.textContent = text;
  if (messageSession && !messageSession.ended && dlg.open) return;
  messageSession = openModal(dlg, () => (messageSession = null));
  document.getElementById("msg-ok")?.focus();
}

/**
 * A ticket for work begun in the editor (a chooser's pick, an MD5 run, a file read): it lands only
 * in the opening of the draft it was begun for, while the editor has it open. Closed, or another
 * draft opened since, it writes nothing and says nothing.
 */
export function forOpenDraft(): Ticket {
  return whileOpen(() => store.opening);
}

export function isEditorOpen(): boolean {
  const editor = document.getElementById("editor");
  return !!editor && !editor.hidden;
}

/** The selected cue while it exists, else the cue under the playhead, else -1. */
export function currentCueIndex(): number {
  const cues = store.draft.cues;
  if (selection?.kind === "cue") {
    const id = selection.id;
    const i = cues.findIndex((c) => c.id === id);
    if (i >= 0) return i;
  }
  return cueIndexAt(cues, player.time);
}
