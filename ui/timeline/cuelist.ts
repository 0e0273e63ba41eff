// The proofreading list of the cue tab: one row per cue with its number, start and text field;
// the row under the playhead is lit and followed. The cue keys are shared with the timeline's
// inline editor. Rows mirror the store's cues: render rebuilds them, update refreshes in place.
import { cueIndexAt } from "../model/draft";
import { store } from "../model/store";
import type { Cue } from "../model/types";
import { mergeCueWithNext, setCueText, splitCue } from "../edits/cues";
import { deleteItem } from "../edits/items";
import { isLocked, lockedMessage } from "../edits/tracks";
import { player } from "../playback/player";
import { isTablet } from "../shell/platformLayer";
import { seekInto, type CueListHooks, type PlayerPort } from "./ports";

const two = (n: number): string => String(n).padStart(2, "0");

/** Whole seconds as MM:SS, with unpadded hours in front from one hour on. */
export function cueStartLabel(s: number): string {
  const r = Math.floor(Math.max(0, s));
  const h = Math.floor(r / 3600);
  const ms = `${two(Math.floor((r % 3600) / 60))}:${two(r % 60)}`;
  return h > 0 ? `${h}:${ms}` : ms;
}

/** Rounded to tenths first, so 59.96 reads 01:00.0 and never 00:60.0. */
export function formatTenths(s: number): string {
  const tenths = Math.round(Math.max(0, s) * 10);
  const r = Math.floor(tenths / 10);
  const h = Math.floor(r / 3600);
  const ms = `${two(Math.floor((r % 3600) / 60))}:${two(r % 60)}.${tenths % 10}`;
  return h > 0 ? `${h}:${ms}` : ms;
}

export interface CueKeyActions {
  open(id: string, caret?: number): void;
  close(): void;
  status(text: string): void;
}

const SPLIT_REFUSED = "拆不开：播放头不在这条里，光标也不在文字中间";

/** An input method is composing or has just committed: WebKit sends that Enter as key code 229. */
export function isImeKey(e: KeyboardEvent): boolean {
  return e.isComposing || e.keyCode === 229;
}

/** Code points before a UTF-16 offset: the cue edits count characters, the DOM counts units. */
function codePointsBefore(text: string, offset: number): number {
  return [...text.slice(0, offset)].length;
}

function keyIs(e: KeyboardEvent, letter: string): boolean {
  return e.key.toLowerCase() === letter || e.code === "Key" + letter.toUpperCase();
}

/**
 * The keys of a cue's text field, shared by the list and the timeline's inline editor. Answers
 * whether the key was taken.
 */
export function cueEditKeys(
  e: KeyboardEvent,
  cueId: string,
  input: HTMLInputElement,
  actions: CueKeyActions,
  pl: PlayerPort = player,
): boolean {
  if (isImeKey(e)) return false;
  const cues = store.draft.cues;
  const i = cues.findIndex((c) => c.id === cueId);
  if (i < 0) return false;
  const cue = cues[i];
  const mod = e.metaKey || e.ctrlKey;
  const step = (to: Cue | undefined) => {
    e.preventDefault();
    if (!to) return;
    actions.open(to.id, to.text.length);
    void pl.seek(to.start);
  };
  if (e.key === "Tab") {
    e.preventDefault();
    if (e.shiftKey) {
      if (pl.playing) pl.pause();
      void pl.seek(cue.start);
      void pl.play(cue.end);
    } else {
      pl.toggle();
    }
    return true;
  }
  if (e.key === "ArrowDown" || (e.key === "Enter" && !mod)) {
    step(cues[i + 1]);
    return true;
  }
  if (e.key === "ArrowUp") {
    step(cues[i - 1]);
    return true;
  }
  if (e.key === "Escape") {
    e.preventDefault();
    actions.close();
    return true;
  }
  if (mod && keyIs(e, "b")) {
    e.preventDefault();
    const offset = input.selectionStart ?? input.value.length;
    const id = splitCue(i, pl.time, codePointsBefore(input.value, offset));
    if (id) actions.open(id, 0);
    else actions.status(SPLIT_REFUSED);
    return true;
  }
  if (mod && keyIs(e, "j")) {
    e.preventDefault();
    const joint = input.value.length;
    if (mergeCueWithNext(i)) actions.open(cueId, joint);
    return true;
  }
  return false;
}

/** Puts the draft's text into a field being typed in, the caret kept where it fits. */
export function refill(input: HTMLInputElement, text: string): void {
  const at = Math.min(input.selectionStart ?? text.length, text.length);
  input.value = text;
  input.setSelectionRange(at, at);
}

const SVG = "http://www.w3.org/2000/svg";

function binIcon(): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  for (const d of ["M4 7h16", "M9 7V4.5h6V7", "M6.5 7l1 13h9l1-13", "M10 11v5.5", "M14 11v5.5"]) {
    const p = document.createElementNS(SVG, "path");
    p.setAttribute("d", d);
    svg.append(p);
  }
  return svg;
}

/**
 * One row. Every cue has its `li` from the start; its controls are made when the row comes near
 * the visible part of the list and given back when it is far from it again, so that a list of
 * thousands of cues lays out quickly and scrolling through it does not hold thousands of fields.
 */
interface Controls {
  num: HTMLElement;
  label: HTMLElement;
  input: HTMLInputElement;
  start: string;
  /** The row's children, to move as one when the controls pass to another row. */
  nodes: Element[];
}

interface RowParts {
  li: HTMLLIElement;
  index: number;
  parts: Controls | null;
  /** Whether the row has the class `empty` now: rows are refreshed by the thousand, the class list is read only here. */
  empty: boolean;
  /** Rows without a box just before this one and, for the last with one, after it, as last set (see placeRows). */
  gap: number;
  tail: number;
}

/**
 * Moves a row with a box to its place by margins of as many rows as are hidden around it. Set
 * as the one style attribute and taken off when the row gives its controls back, so that rows
 * far from view hold no style of their own.
 */
function place(row: RowParts, gap: number, tail: number): void {
  if (row.gap === gap && row.tail === tail) return;
  row.gap = gap;
  row.tail = tail;
  const css = (gap ? `margin-top: ${rowsHigh(gap)};` : "") + (tail ? ` margin-bottom: ${rowsHigh(tail)};` : "");
  if (css) row.li.setAttribute("style", css.trim());
  else row.li.removeAttribute("style");
}

function markEmpty(row: RowParts, text: string): void {
  const empty = text.trim() === "";
  if (empty === row.empty) return;
  row.empty = empty;
  row.li.classList.toggle("empty", empty);
}

/** Rows made beyond the visible part, in screens, above and below. */
const FILL_MARGIN = 1;
/** Rows further than this from the visible part, in screens, lose their controls. */
const KEEP_MARGIN = 3;
/** A desktop row's height until one has been measured (the stylesheet's too). */
const DEFAULT_ROW_H = 34;

/** The height of n rows, as the row's height is known to the stylesheet. */
const rowsHigh = (n: number): string => (n ? `calc(var(--cue-row-h, ${DEFAULT_ROW_H}px) * ${n})` : "");

export class CueList {
  list: HTMLOListElement | null = null;
  hooks: CueListHooks = { getSelection: () => null, select: () => {}, status: () => {} };
  rows = new Map<string, RowParts>();
  playingId = "";
  follow = true;
  composing = false;
  downOnSel = false;
  private order: RowParts[] = [];
  /** The rows that have their controls now. */
  private made = new Set<RowParts>();
  /** Controls given back by far rows, for the next rows that come near: made once, reused. */
  private spare: Controls[] = [];
  private selId = "";
  /** A rebuild gives the focus back to its row; that is no new visit of the cue. */
  private refocusing = false;
  /** During a rebuild the field being typed in is briefly gone; the list must still not jump. */
  private typingRow = false;
  private box: HTMLElement | null = null;
  private boxObserver: ResizeObserver | null = null;
  /** Height of a row with its controls, given to rows still without them. */
  private rowH = 0;

  constructor(
    private readonly pl: PlayerPort = player,
    readonly tablet = isTablet,
  ) {}

  attach(list: HTMLOListElement, hooks: CueListHooks): void {
    this.list = list;
    this.hooks = hooks;
    list.addEventListener("click", (e) => this.onClick(e));
    list.addEventListener("pointerdown", (e) => this.onPress(e), true);
    list.addEventListener("input", (e) => this.onInput(e));
    list.addEventListener("compositionstart", () => (this.composing = true));
    list.addEventListener("compositionend", (e) => {
      this.composing = false;
      this.onInput(e);
    });
    list.addEventListener("focusin", (e) => this.onFocus(e));
    list.addEventListener("keydown", (e) => this.onKey(e));
    this.pl.onTime((t) => this.highlight(t));
  }

  render(): void {
    const list = this.list;
    if (!list) return;
    const focused = this.focusedId();
    const active = document.activeElement as HTMLInputElement | null;
    const caret = focused !== null && active ? (active.selectionStart ?? undefined) : undefined;
    const scroller = this.scroller();
    // Read only before the list really changes: reading it lays out the whole page, which an
    // edit elsewhere (an import of many files) would otherwise pay for twice in a frame.
    let top: number | null = null;
    const keepTop = () => {
      top ??= scroller?.scrollTop ?? 0;
    };
    // Rows are kept by cue id and only the rows that came or went touch the document: a split
    // or an undo on thousands of cues must not rebuild thousands of rows and their layout.
    const cues = store.draft.cues;
    const wanted = new Set<string>();
    for (const cue of cues) wanted.add(cue.id);
    const old = this.rows;
    for (const [id, row] of old) {
      if (wanted.has(id)) continue;
      keepTop();
      row.li.remove();
      // A row that goes gives its controls to the rows still to come near.
      if (row.parts) this.spare.push(row.parts);
      row.parts = null;
      this.made.delete(row);
    }
    this.rows.get(this.playingId)?.li.classList.remove("on");
    this.rows = new Map();
    this.order = [];
    let cursor: ChildNode | null = list.firstChild;
    cues.forEach((cue, index) => {
      let row = old.get(cue.id);
      // Two cues with one id (a damaged draft) each get a row of their own.
      if (!row || this.rows.has(cue.id)) {
        const li = document.createElement("li");
        li.dataset.id = cue.id;
        row = { li, index, parts: null, empty: false, gap: 0, tail: 0 };
      }
      row.index = index;
      this.rows.set(cue.id, row);
      this.order.push(row);
      if (row.li === cursor) cursor = cursor.nextSibling;
      else {
        keepTop();
        list.insertBefore(row.li, cursor);
      }
      if (row.parts) this.fill(row, cue, index, true);
      else markEmpty(row, cue.text);
    });
    // Whatever follows the last row is not a cue's row.
    while (cursor) {
      const next: ChildNode | null = cursor.nextSibling;
      keepTop();
      cursor.remove();
      cursor = next;
    }
    // The rows that have a box stand where they now belong before the offset is put back.
    this.placeRows();
    if (scroller && top !== null) scroller.scrollTop = top;
    this.fillVisible();
    this.playingId = "";
    this.typingRow = focused !== null;
    try {
      this.highlight(this.pl.time);
    } finally {
      this.typingRow = false;
    }
    this.markSelection();
    if (focused !== null && this.rows.has(focused)) {
      this.refocusing = true;
      try {
        this.focusRow(focused, caret, false);
      } finally {
        this.refocusing = false;
      }
    }
  }

  update(): void {
    // Called for every keystroke on lists of thousands of cues: rows without controls cost a
    // comparison unless their text became empty or stopped being so.
    const cues = store.draft.cues;
    for (let i = 0; i < cues.length; i++) {
      const cue = cues[i];
      const row = this.rows.get(cue.id);
      if (!row) continue;
      if (row.parts) this.fill(row, cue, i);
      else markEmpty(row, cue.text);
    }
    this.markSelection();
  }

  /** After text typed into these cues and nothing else: their rows alone can differ. */
  updateCues(ids: Iterable<string>): void {
    const cues = store.draft.cues;
    for (const id of ids) {
      const row = this.rows.get(id);
      if (!row) continue;
      const i = cues.findIndex((c) => c.id === id);
      if (i < 0) continue;
      if (row.parts) this.fill(row, cues[i], i);
      else markEmpty(row, cues[i].text);
    }
  }

  markSelection(): void {
    const sel = this.hooks.getSelection();
    const id = sel?.kind === "cue" ? sel.id : "";
    const old = this.rows.get(this.selId);
    if (old && this.selId !== id) {
      old.li.classList.remove("sel");
      this.setEditable(old, false);
    }
    this.selId = "";
    const row = this.rows.get(id);
    if (row) {
      row.li.classList.add("sel");
      this.setEditable(row, true);
      this.selId = id;
    }
  }

  highlight(t: number): void {
    const cues = store.draft.cues;
    const i = cueIndexAt(cues, t);
    const id = i >= 0 ? cues[i].id : "";
    if (id === this.playingId) return;
    this.rows.get(this.playingId)?.li.classList.remove("on");
    this.playingId = id;
    const row = this.rows.get(id);
    if (!row) return;
    row.li.classList.add("on");
    if (this.follow && !this.typingRow && !this.editingInList()) this.scrollTo(row, "center");
  }

  /** Focuses a cue's field; rows are brought up to date first, so a cue made just now has one. */
  focusCue(id: string, caret?: number, seek = true): void {
    this.hooks.settle?.();
    this.focusRow(id, caret, seek);
  }

  private focusRow(id: string, caret?: number, seek = true): void {
    const row = this.rows.get(id);
    if (!row) return;
    const { input } = this.ensure(row);
    this.scrollTo(row, "nearest");
    input.focus({ preventScroll: true });
    const at = caret ?? input.value.length;
    input.setSelectionRange(at, at);
    if (seek) {
      const cue = store.draft.cues.find((c) => c.id === id);
      if (cue) seekInto(this.pl, cue);
    }
  }

  reveal(id: string, where: ScrollLogicalPosition = "nearest"): void {
    const row = this.rows.get(id);
    if (row) this.scrollTo(row, where);
  }

  /** Scrolls a row into view; one far from view gets its box (and controls) at its place first. */
  private scrollTo(row: RowParts, where: ScrollLogicalPosition): void {
    if (!this.tablet) {
      this.ensure(row);
      this.placeRows();
    }
    row.li.scrollIntoView({ block: where });
  }

  focusedId(): string | null {
    const el = document.activeElement;
    if (!(el instanceof HTMLInputElement) || !this.list?.contains(el)) return null;
    return el.closest("li")?.dataset.id ?? null;
  }

  /**
   * The rows from the visible part of the list and a screen around it, as indexes [from, to);
   * null while the list is not laid out (hidden tab). On desktops every row is one row high,
   * boxed or not; on tablets rows are found by their offsets, so they need not all be equally
   * high.
   */
  visibleRows(screens = FILL_MARGIN): [number, number] | null {
    const box = this.box;
    const list = this.list;
    const n = this.order.length;
    if (!box || !list || !n || box.clientHeight === 0 || list.offsetParent === null) return null;
    const view = box.getBoundingClientRect();
    const margin = box.clientHeight * screens;
    if (!this.tablet) {
      const rowH = this.rowH || DEFAULT_ROW_H;
      const origin = list.getBoundingClientRect().top;
      const from = Math.min(n, Math.max(0, Math.floor((view.top - origin - margin) / rowH)));
      const to = Math.min(n, Math.max(from, Math.ceil((view.bottom - origin + margin) / rowH)));
      return [from, to];
    }
    if (this.order[0].li.offsetParent === null) return null;
    const origin = this.order[0].li.getBoundingClientRect().top;
    const lo = view.top - origin - margin;
    const hi = view.bottom - origin + margin;
    const top = (i: number) => this.order[i].li.offsetTop - this.order[0].li.offsetTop;
    let a = 0;
    let b = n;
    while (a < b) {
      const mid = (a + b) >> 1;
      if (top(mid) + this.order[mid].li.offsetHeight < lo) a = mid + 1;
      else b = mid;
    }
    let end = a;
    while (end < n && top(end) <= hi) end++;
    return [a, end];
  }

  /** Makes the controls of the rows in and around view, and gives back those far from it. */
  fillVisible(): void {
    // Both read while every row still stands where it did: on desktops a list whose far rows
    // were given back before the near ones were made would be too short to keep its offset.
    const near = this.visibleRows();
    const keep = near && this.visibleRows(KEEP_MARGIN);
    if (!near || !keep) return;
    this.releaseFar(keep);
    this.makeNear(near);
    this.placeRows();
  }

  /**
   * On desktops a row without controls has no box (the stylesheet hides it): a change in one
   * row then lays out the few tens of rows that have them rather than every row of the list,
   * 3–5 ms a keystroke with 5,000 cues. Each row with a box stands where it belongs by a margin
   * as high as the rows hidden before it; the last one's margin below holds the rows after it.
   */
  private placeRows(): void {
    if (this.tablet || !this.list) return;
    const boxed = [...this.made].sort((a, b) => a.index - b.index);
    let next = 0;
    boxed.forEach((row, k) => {
      const tail = k === boxed.length - 1 ? this.order.length - row.index - 1 : 0;
      place(row, row.index - next, tail);
      next = row.index + 1;
    });
  }

  private makeNear(range: [number, number]): void {
    const make = ([from, to]: [number, number]) => {
      const cues = store.draft.cues;
      for (let i = from; i < to; i++) {
        const row = this.order[i];
        if (!row.parts && cues[i]?.id === row.li.dataset.id) this.ensure(row);
      }
    };
    make(range);
    // Rows without controls count as high as one with them, so the list's length and the
    // places read above hold; measured once, then a second pass with true places.
    if (this.rowH || this.tablet) return;
    const made = this.order[range[0]];
    if (!made?.parts) return;
    this.placeRows();
    this.rowH = made.li.getBoundingClientRect().height;
    if (this.rowH > 0) this.list?.style.setProperty("--cue-row-h", `${this.rowH}px`);
    const again = this.visibleRows();
    if (again) make(again);
  }

  private releaseFar(keep: [number, number]): void {
    if (this.made.size === 0) return;
    const active = document.activeElement;
    for (const row of this.made) {
      if (row.index >= keep[0] && row.index < keep[1]) continue;
      // The field being typed in stays, wherever the list has been scrolled.
      if (active && row.li.contains(active)) continue;
      const parts = row.parts;
      row.li.replaceChildren();
      place(row, 0, 0);
      row.parts = null;
      this.made.delete(row);
      if (parts) this.spare.push(parts);
    }
  }

  /** The row's controls, made now when it has none yet. */
  private ensure(row: RowParts): Controls {
    if (row.parts) return row.parts;
    const li = row.li;
    const spare = this.spare.pop();
    if (spare) {
      li.append(...spare.nodes);
      spare.input.value = "";
      spare.num.textContent = "";
      spare.label.textContent = "";
      spare.start = "";
      return this.fitted(row, spare);
    }
    const btn = document.createElement("button");
    btn.className = "n mono";
    btn.tabIndex = -1;
    btn.title = "从这条开始播放";
    const num = document.createElement("b");
    const label = document.createElement("i");
    btn.append(num, label);
    const input = document.createElement("input");
    input.className = "tx";
    input.spellcheck = false;
    const nodes: Element[] = [btn, input];
    if (this.tablet) {
      const del = document.createElement("button");
      del.className = "del";
      del.tabIndex = -1;
      del.title = "删除这条";
      del.append(binIcon());
      nodes.push(del);
    }
    li.append(...nodes);
    return this.fitted(row, { num, label, input, start: "", nodes });
  }

  /** Gives the row its controls and fills them from its cue. */
  private fitted(row: RowParts, parts: Controls): Controls {
    const li = row.li;
    row.parts = parts;
    this.made.add(row);
    this.setEditable(row, li.classList.contains("sel"));
    const cue = store.draft.cues[row.index];
    if (cue && cue.id === li.dataset.id) this.fill(row, cue, row.index);
    return row.parts;
  }

  /**
   * Shows the cue in its row. Typing is never overwritten: after an edit a focused field keeps
   * what the user has. After a change of the draft's shape (`reshaped`: a split, a merge, an
   * undo) the field being typed in shows the draft's text too, caret kept where it fits, or the
   * next key would save the old text over the new one. An input method's unfinished text stays.
   */
  private fill(row: RowParts, cue: Cue, i: number, reshaped = false): void {
    const p = row.parts;
    markEmpty(row, cue.text);
    if (!p) return;
    const n = String(i + 1);
    if (p.num.textContent !== n) p.num.textContent = n;
    const input = p.input;
    if (input.value !== cue.text) {
      if (document.activeElement !== input) input.value = cue.text;
      else if (reshaped && !this.composing) refill(input, cue.text);
    }
    const start = cueStartLabel(cue.start);
    if (p.start !== start) {
      p.start = start;
      p.label.textContent = start;
    }
  }

  /** On tablets only the selected row can be typed in. */
  private setEditable(row: RowParts, on: boolean): void {
    if (!this.tablet || !row.parts) return;
    row.parts.input.readOnly = !on;
    row.parts.input.tabIndex = on ? 0 : -1;
  }

  private editingInList(): boolean {
    const el = document.activeElement;
    return el instanceof HTMLInputElement && !el.readOnly && !!this.list?.contains(el);
  }

  /** The nearest ancestor that scrolls: its offset is what a rebuild must keep, its view what gets filled. */
  private scroller(): HTMLElement | null {
    let found: HTMLElement | null = null;
    for (let el: HTMLElement | null = this.list; el; el = el.parentElement) {
      const o = getComputedStyle(el).overflowY;
      if (o === "auto" || o === "scroll") {
        found = el;
        break;
      }
    }
    found ??= this.list?.parentElement ?? null;
    if (found !== this.box) {
      this.box?.removeEventListener("scroll", this.onScroll);
      this.boxObserver?.disconnect();
      this.box = found;
      if (found) {
        found.addEventListener("scroll", this.onScroll, { passive: true });
        // A list shown again (its tab chosen) or resized gets its rows made.
        if (typeof ResizeObserver !== "undefined") {
          this.boxObserver = new ResizeObserver(() => this.fillVisible());
          this.boxObserver.observe(found);
        }
      }
    }
    return found;
  }

  private readonly onScroll = (): void => this.fillVisible();

  private rowOf(target: EventTarget | null): { cue: Cue; index: number; input: HTMLInputElement; li: HTMLLIElement } | null {
    const li = (target as Element | null)?.closest?.("li");
    const id = li?.dataset.id;
    if (!id) return null;
    const index = store.draft.cues.findIndex((c) => c.id === id);
    const parts = this.rows.get(id)?.parts;
    return index >= 0 && parts ? { cue: store.draft.cues[index], index, input: parts.input, li: li as HTMLLIElement } : null;
  }

  private onPress(e: PointerEvent): void {
    const li = (e.target as Element).closest?.("li");
    this.downOnSel = !!li && li.classList.contains("sel");
  }

  private onClick(e: MouseEvent): void {
    const target = e.target as Element;
    const hit = this.rowOf(target);
    if (!hit) return;
    const { cue, index, input } = hit;
    if (this.tablet && target === input) {
      if (this.downOnSel) {
        input.focus();
      } else {
        this.hooks.select({ kind: "cue", id: cue.id });
        seekInto(this.pl, cue);
        input.blur();
      }
      return;
    }
    if (target.closest("button.del")) {
      this.deleteCue(index);
      return;
    }
    if (target.closest("button.n")) {
      this.hooks.select({ kind: "cue", id: cue.id });
      void this.pl.seek(cue.start);
      if (!this.pl.playing) void this.pl.play();
    }
  }

  private deleteCue(index: number): void {
    if (isLocked("cue")) {
      this.hooks.status(lockedMessage("cue"));
      return;
    }
    deleteItem({ kind: "cue", id: store.draft.cues[index].id });
    const cues = store.draft.cues;
    const next = cues[Math.min(index, cues.length - 1)];
    if (!next) {
      this.hooks.select(null);
      return;
    }
    this.hooks.select({ kind: "cue", id: next.id });
    void this.pl.seek(next.start);
  }

  private onFocus(e: FocusEvent): void {
    const hit = this.rowOf(e.target);
    if (this.refocusing || !hit || e.target !== hit.input) return;
    // Typing in another cue must start a new undo step.
    store.breakCoalesce();
    this.hooks.select({ kind: "cue", id: hit.cue.id });
    seekInto(this.pl, hit.cue);
  }

  private onInput(e: Event): void {
    if (this.composing) return;
    const hit = this.rowOf(e.target);
    if (!hit || e.target !== hit.input) return;
    const { cue, input, li } = hit;
    if (isLocked("cue")) {
      input.value = cue.text;
      this.hooks.status(lockedMessage("cue"));
      return;
    }
    const committed = setCueText(cue.id, input.value);
    const row = this.rows.get(cue.id);
    if (row?.li === li) markEmpty(row, input.value);
    else li.classList.toggle("empty", input.value.trim() === "");
    if (committed) this.hooks.typed?.(cue.id);
  }

  private onKey(e: KeyboardEvent): void {
    if (this.composing) return;
    const hit = this.rowOf(e.target);
    if (!hit || e.target !== hit.input) return;
    const input = hit.input;
    cueEditKeys(
      e,
      hit.cue.id,
      input,
      { open: (id, caret) => this.focusCue(id, caret, false), close: () => input.blur(), status: (t) => this.hooks.status(t) },
      this.pl,
    );
  }
}

export const cueList = new CueList();
