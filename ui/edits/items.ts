// Edits on any item of the open draft: add a text, find, delete, split, volume, move and trim. Each one
// checks the track lock and the item before it commits, so a refusal leaves no undo step.
import type { Clip, Cue, Draft, Selection, TextItem } from "../model/types";
import type { Style } from "../model/style";
import { clipEnd, newId } from "../model/draft";
import { store } from "../model/store";
import { splitCue } from "./cues";
import { MIN_LEN, TOUCH, atLeast, beyond, byStart, isLocked, listOf, type Item } from "./tracks";

const NEW_TEXT = "默认文本";
const NEW_TEXT_SECONDS = 3;

export function addText(t: number, style: Style): Selection | null {
  if (isLocked("text")) return null;
  const id = newId();
  // A copy of its own, nested background and shadow included, so the inspector never edits the
  // caller's style through this item.
  const item: TextItem = { id, text: NEW_TEXT, start: t, duration: NEW_TEXT_SECONDS, style: structuredClone(style) };
  store.commit("structure", (d) => {
    d.texts.push(item);
  });
  return { kind: "text", id };
}

export function findItem(sel: Selection | null | undefined): Item | undefined {
  if (!sel) return undefined;
  return listOf(store.draft, sel.kind).find((x) => x.id === sel.id);
}

/** The item and the lock checks every operation starts with. */
function target(sel: Selection): Item | undefined {
  if (isLocked(sel.kind)) return undefined;
  return findItem(sel);
}

/** The item in the draft that the commit hands to its change. */
function inDraft<T extends Item>(d: Draft, sel: Selection): T | undefined {
  return listOf(d, sel.kind).find((x) => x.id === sel.id) as T | undefined;
}

export function deleteItem(sel: Selection): void {
  if (!target(sel)) return;
  store.commit("structure", (d) => {
    const list = listOf(d, sel.kind);
    const i = list.findIndex((x) => x.id === sel.id);
    if (i >= 0) list.splice(i, 1);
  });
}

const isCue = (sel: Selection): boolean => sel.kind !== "visual" && sel.kind !== "audio" && sel.kind !== "text";

/** Splits at t; answers the second part, or null when t is not well inside the item. */
export function splitItem(sel: Selection, t: number): Selection | null {
  const item = target(sel);
  if (!item) return null;
  if (isCue(sel)) {
    const id = splitCue(store.draft.cues.indexOf(item as Cue), t);
    return id === null ? null : { kind: "cue", id };
  }
  const part = item as Clip | TextItem;
  const end = clipEnd(part);
  if (!beyond(t, part.start + MIN_LEN) || !beyond(end - MIN_LEN, t)) return null;
  const id = newId();
  store.commit("structure", (d) => {
    const first = inDraft<Clip | TextItem>(d, sel)!;
    const second = { ...(structuredClone(first) as Clip | TextItem), id, start: t, duration: end - t };
    if ("in" in second) second.in += t - first.start;
    first.duration = t - first.start;
    const list = listOf(d, sel.kind);
    list.push(second);
    list.sort(byStart);
  });
  return { kind: sel.kind, id };
}

function overlaps(s: number, d: number, e: Clip): boolean {
  return s < clipEnd(e) - TOUCH && s + d > e.start + TOUCH;
}

/** Sets a clip's volume (0 to 2, in hundredths); one drag commits under one key. */
export function setVolume(sel: Selection, volume: number, key: string): void {
  if ((sel.kind !== "visual" && sel.kind !== "audio") || !target(sel)) return;
  const v = Math.round(Math.min(2, Math.max(0, volume)) * 100) / 100;
  store.commit(
    "edit",
    (d) => {
      inDraft<Clip>(d, sel)!.volume = v;
    },
    key,
  );
}

/** Moves the item's start to t as far as its neighbours allow; always one commit. */
export function moveItem(sel: Selection, t: number, key: string): void {
  if (!target(sel)) return;
  store.commit(
    "edit",
    (d) => {
      if (isCue(sel)) moveCue(d.cues, d.cues.findIndex((c) => c.id === sel.id), t);
      else if (sel.kind === "text") inDraft<TextItem>(d, sel)!.start = Math.max(0, t);
      else moveClip(listOf(d, sel.kind) as Clip[], sel.id, t);
    },
    key,
  );
}

function moveCue(cues: Cue[], i: number, t: number): void {
  const c = cues[i];
  const lo = i > 0 ? cues[i - 1].end : 0;
  const hi = i + 1 < cues.length ? cues[i + 1].start : Infinity;
  const len = c.end - c.start;
  const s = Math.min(Math.max(t, lo), hi - len);
  // A cue longer than its gap stays; one that just fits is pinned to both neighbours.
  if (!atLeast(s, lo)) return;
  c.start = Math.max(s, lo);
  c.end = Math.min(c.start + len, hi);
}

function moveClip(clips: Clip[], id: string, t: number): void {
  const clip = clips.find((c) => c.id === id)!;
  const others = clips.filter((c) => c !== clip);
  const d = clip.duration;
  let s = Math.max(0, t);
  for (const e of others) {
    if (!overlaps(s, d, e)) continue;
    const before = e.start - d;
    const after = clipEnd(e);
    s = atLeast(before, 0) && Math.abs(before - s) < Math.abs(after - s) ? Math.max(0, before) : after;
  }
  if (others.some((e) => overlaps(s, d, e))) return;
  clip.start = s;
  clips.sort(byStart);
}

/**
 * Moves one edge ("start", or anything else for the end) to t. The 0.1 s minimum is applied
 * first and the neighbour last, so a trim can never push an item over its neighbour; where
 * less than 0.1 s would remain the item stays as it is. Always one commit.
 */
export function trimItem(sel: Selection, edge: string, t: number, key: string): void {
  if (!target(sel)) return;
  const atStart = edge === "start";
  store.commit(
    "edit",
    (d) => {
      if (isCue(sel)) trimCue(d.cues, d.cues.findIndex((c) => c.id === sel.id), atStart, t);
      else if (sel.kind === "text") trimSpan(inDraft<TextItem>(d, sel)!, atStart, t, 0, Infinity, null);
      else trimClip(d, sel, atStart, t);
    },
    key,
  );
}

function trimCue(cues: Cue[], i: number, atStart: boolean, t: number): void {
  const c = cues[i];
  if (atStart) {
    const s = Math.max(Math.min(t, c.end - MIN_LEN), i > 0 ? cues[i - 1].end : 0);
    if (atLeast(c.end - s, MIN_LEN)) c.start = s;
  } else {
    const e = Math.min(Math.max(t, c.start + MIN_LEN), i + 1 < cues.length ? cues[i + 1].start : Infinity);
    if (atLeast(e - c.start, MIN_LEN)) c.end = e;
  }
}

/**
 * Trims a clip or text item; lo and hi are the neighbours' bounds, `source` the timeline span of
 * the whole source for clips that have one.
 */
function trimSpan(
  item: Clip | TextItem,
  atStart: boolean,
  t: number,
  lo: number,
  hi: number,
  source: { start: number; end: number } | null,
): void {
  const end = clipEnd(item);
  if (atStart) {
    const s = Math.max(Math.min(t, end - MIN_LEN), lo, source ? source.start : -Infinity);
    if (!atLeast(end - s, MIN_LEN)) return;
    // Images have no source start to stop at; their in-point still never goes below 0.
    if ("in" in item) item.in = Math.max(0, item.in + s - item.start);
    item.duration = end - s;
    item.start = s;
  } else {
    const e = Math.min(Math.max(t, item.start + MIN_LEN), hi, source ? source.end : Infinity);
    if (!atLeast(e - item.start, MIN_LEN)) return;
    item.duration = e - item.start;
  }
}

function trimClip(d: Draft, sel: Selection, atStart: boolean, t: number): void {
  const clips = listOf(d, sel.kind) as Clip[];
  const clip = clips.find((c) => c.id === sel.id)!;
  const end = clipEnd(clip);
  let prevEnd = 0;
  let nextStart = Infinity;
  for (const e of clips) {
    if (e === clip) continue;
    if (clipEnd(e) <= clip.start + TOUCH) prevEnd = Math.max(prevEnd, clipEnd(e));
    if (e.start >= end - TOUCH) nextStart = Math.min(nextStart, e.start);
  }
  const m = d.materials.find((x) => x.id === clip.materialId);
  // Images and clips whose material is gone have no source length to respect.
  const source =
    m && m.kind !== "image"
      ? { start: clip.start - clip.in, end: clip.start - clip.in + m.duration }
      : null;
  trimSpan(clip, atStart, t, prevEnd, nextStart, source);
}
