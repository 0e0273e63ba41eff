// Undo snapshots of whole drafts, kept cheap for drafts with thousands of cues. A snapshot is
// the draft's compact JSON in pieces: the draft with its cues left empty, then the cues in runs.
// A run whose cues still hold the values it was written from keeps its text, so one commit that
// edits one cue writes one run anew, and snapshots that differ in a few cues share the rest.
// Runs end where a cue's id says so rather than at fixed positions: inserting or removing a cue
// then changes only its own run instead of shifting every run after it.
import type { Cue, Draft } from "./types";

export type Snapshot = readonly string[];

/** Average cues per run (a power of two), and a cap for ids that never end a run. */
const cueRun = 64;
const maxRun = 4 * cueRun;
/** Ends one cue in a run's list of keys and values. */
const endOfCue = Symbol("end of cue");

interface Run {
  text: string;
  count: number;
  /** Every cue's own keys and values in order, each cue closed by endOfCue. */
  values: unknown[];
}

function valuesOf(cues: readonly Cue[], from: number, to: number): unknown[] {
  const out: unknown[] = [];
  for (let i = from; i < to; i++) {
    const cue = cues[i] as unknown as Record<string, unknown>;
    if (typeof cue === "object" && cue !== null) for (const k of Object.keys(cue)) out.push(k, cue[k]);
    else out.push(cue);
    out.push(endOfCue);
  }
  return out;
}

function endsRunBefore(cue: Cue): boolean {
  const id = (cue as { id?: unknown } | null)?.id;
  if (typeof id !== "string") return false;
  let h = 2166136261;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 16777619);
  return ((h >>> 0) & (cueRun - 1)) === 0;
}

function runKey(cue: Cue, from: number): string {
  const id = (cue as { id?: unknown } | null)?.id;
  return typeof id === "string" ? "id:" + id : "at:" + from;
}

/** Whether the cues still hold these values; a nested object could have changed inside, so it never matches. */
function unchanged(cues: readonly Cue[], from: number, to: number, values: readonly unknown[]): boolean {
  let j = 0;
  for (let i = from; i < to; i++) {
    const cue = cues[i] as unknown as Record<string, unknown>;
    if (typeof cue !== "object" || cue === null) return false;
    for (const k in cue) {
      if (!Object.hasOwn(cue, k)) return false;
      const v = cue[k];
      if (values[j++] !== k || values[j++] !== v || (typeof v === "object" && v !== null)) return false;
    }
    if (values[j++] !== endOfCue) return false;
  }
  return j === values.length;
}

/** Takes snapshots of one draft after another, reusing the texts of cue runs that did not change. */
export class Snapshotter {
  private head = "";
  private runs = new Map<string, Run>();

  take(d: Draft): Snapshot {
    // Clips, materials and styles are written each time (they are few) but kept once while equal.
    const head = JSON.stringify({ ...d, cues: [] });
    if (head !== this.head) this.head = head;
    const pieces = [this.head];
    const cues = d.cues;
    const runs = new Map<string, Run>();
    for (let from = 0; from < cues.length; ) {
      const key = runKey(cues[from], from);
      const cached = this.runs.get(key);
      let run: Run | undefined;
      let to = from;
      if (cached) {
        // Unchanged cues keep their ids, so only the cue after the run can move its end.
        to = from + cached.count;
        const ends = to === cues.length || cached.count >= maxRun || (to < cues.length && endsRunBefore(cues[to]));
        if (to <= cues.length && ends && unchanged(cues, from, to, cached.values)) run = cached;
      }
      if (!run) {
        to = from + 1;
        while (to < cues.length && to - from < maxRun && !endsRunBefore(cues[to])) to++;
        run = { text: JSON.stringify(cues.slice(from, to)), count: to - from, values: valuesOf(cues, from, to) };
      }
      runs.set(key, run);
      pieces.push(run.text);
      from = to;
    }
    this.runs = runs;
    return pieces;
  }
}

/** A new draft object from a snapshot. */
export function restore(s: Snapshot): Draft {
  const d = JSON.parse(s[0]) as Draft;
  // The cues key exists in the head already, so it keeps its place in the key order.
  d.cues = s.slice(1).flatMap((run) => JSON.parse(run) as Cue[]);
  return d;
}
