// Operations only cues have: text, split, merge and insert. Cues stay sorted by start and never
// overlap; a refusal answers null or false before anything is committed.
import type { Cue } from "../model/types";
import { newId } from "../model/draft";
import { store } from "../model/store";
import { cueTextKey } from "./keys";
import { MIN_LEN, atLeast, beyond, byStart, isLocked } from "./tracks";

/** A new cue after a cue needs this much room and lasts at most NEW_CUE_MAX. */
const MIN_GAP = 0.3;
const NEW_CUE_MAX = 2;
/** A cue this long can give its second half to an insertion. */
const MIN_HALVABLE = 0.2;

/** Whether the text was committed: not while cues are locked, nor for a cue that is gone. */
export function setCueText(id: string, text: string): boolean {
  if (isLocked("cue") || !store.draft.cues.some((c) => c.id === id)) return false;
  store.commit(
    "edit",
    (d) => {
      const cue = d.cues.find((c) => c.id === id);
      if (cue) cue.text = text;
    },
    cueTextKey(id),
    { cannotFail: true },
  );
  return true;
}

/**
 * Splits cue i at t when t lies well inside it, else at the caret's share of its length. The
 * caret counts code points (the caller converts the DOM's UTF-16 offsets). Answers the new
 * second cue's id.
 */
export function splitCue(i: number, t: number, caret?: number | null): string | null {
  const cue = store.draft.cues[i];
  if (!cue || isLocked("cue")) return null;
  const chars = Array.from(cue.text);
  const n = chars.length;
  const len = cue.end - cue.start;
  let s = t;
  if (!(beyond(t, cue.start + MIN_LEN) && beyond(cue.end - MIN_LEN, t))) {
    if (caret === undefined || caret === null || !(caret > 0 && caret < n)) return null;
    s = cue.start + (len * caret) / n;
  }
  // A cue too short to hold two distinct times cannot be split.
  if (!(s > cue.start && s < cue.end)) return null;
  const k =
    caret === undefined || caret === null
      ? Math.floor((n * (s - cue.start)) / len + 0.5)
      : Math.max(0, Math.min(n, Math.trunc(caret)));
  const id = newId();
  store.commit("structure", (d) => {
    const c = d.cues[i];
    const second: Cue = { id, start: s, end: c.end, text: chars.slice(k).join("").trim() };
    c.end = s;
    c.text = chars.slice(0, k).join("").trim();
    d.cues.splice(i + 1, 0, second);
  });
  return id;
}

const ASCII_WORD = /[A-Za-z0-9]/;

export function mergeCueWithNext(i: number): boolean {
  const cues = store.draft.cues;
  if (i < 0 || !cues[i] || !cues[i + 1] || isLocked("cue")) return false;
  store.commit("structure", (d) => {
    const [c, next] = [d.cues[i], d.cues[i + 1]];
    // Latin words keep a blank between them; Chinese text runs on.
    const blank = ASCII_WORD.test(c.text.slice(-1)) && ASCII_WORD.test(next.text.charAt(0));
    c.end = next.end;
    c.text = c.text + (blank ? " " : "") + next.text;
    d.cues.splice(i + 1, 1);
  });
  return true;
}

/**
 * Inserts an empty cue after cue i (in the gap behind it, or in its second half when the gap is
 * short), or at t when there is no cue at i. Answers the new id, or null where none fits.
 */
export function insertCue(i: number, t: number): string | null {
  if (isLocked("cue")) return null;
  const cues = store.draft.cues;
  const c = cues[i];
  let start: number;
  let end: number;
  if (c) {
    const next = cues[i + 1];
    const limit = next ? next.start : c.end + NEW_CUE_MAX;
    if (atLeast(limit - c.end, MIN_GAP)) {
      start = c.end;
      end = Math.min(limit, c.end + NEW_CUE_MAX);
    } else {
      if (!atLeast(c.end - c.start, MIN_HALVABLE)) return null;
      start = (c.start + c.end) / 2;
      end = c.end;
    }
  } else {
    start = Math.max(0, t);
    // Inside an existing cue there is no room without cutting a cue nobody pointed at.
    if (cues.some((x) => x.start <= start && start < x.end)) return null;
    end = start + NEW_CUE_MAX;
    const after = cues.find((x) => x.start >= start);
    if (after) end = Math.min(end, after.start);
    if (!atLeast(end - start, MIN_LEN)) return null;
  }
  const id = newId();
  store.commit("structure", (d) => {
    const prev = c ? d.cues[i] : undefined;
    if (prev && start < prev.end) prev.end = start;
    d.cues.push({ id, start, end, text: "" });
    d.cues.sort(byStart);
  });
  return id;
}
