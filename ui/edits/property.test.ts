// Random edit sequences over random drafts: whatever the order, the timeline's invariants hold,
// and every refused operation leaves the draft and its history exactly as they were.
import { describe, expect, it } from "vitest";
import type { Clip, Draft, Selection, SelectionKind } from "../model/types";
import { store } from "../model/store";
import { seeded } from "../test/seeded";
import { importSrt } from "./importer";
import { deleteItem, moveItem, splitItem, trimItem } from "./items";
import { insertCue, mergeCueWithNext, splitCue } from "./cues";
import { clip, formatSrtTime, material, openDraft, snapshot, text } from "./testkit";

type Rand = ReturnType<typeof seeded>;
const pick = <T>(r: Rand, xs: readonly T[]): T => xs[Math.floor(r() * xs.length)];
const between = (r: Rand, lo: number, hi: number) => lo + r() * (hi - lo);

function randomTrack(r: Rand, prefix: string, materialIds: string[]): Clip[] {
  const clips: Clip[] = [];
  let t = between(r, 0, 2);
  for (let k = Math.floor(r() * 6); k > 0; k--) {
    const d = pick(r, [0.05, 0.1, 0.3, 1, 4, between(r, 0.1, 8)]);
    clips.push(clip(`${prefix}${k}`, t, d, { materialId: pick(r, materialIds), in: pick(r, [0, 0.5, 2]) }));
    t += d + pick(r, [0, 0, 0.05, 1, between(r, 0, 5)]);
  }
  return clips;
}

/** An SRT text with touching, overlapping, reversed and very short cues. */
function randomSrt(r: Rand): string {
  const blocks: string[] = [];
  let t = between(r, 0, 1);
  for (let k = 1; k <= 3 + Math.floor(r() * 25); k++) {
    const len = pick(r, [0.01, 0.05, 0.099, 0.1, 0.3, 1, between(r, 0, 4), -0.5]);
    blocks.push(`${k}\n${formatSrtTime(t)} --> ${formatSrtTime(Math.max(0, t + len))}\n${pick(r, ["hello", "世界", "a b", "😀x", "字"])}\n`);
    t += pick(r, [0, 0.2, 0.3, 1, -0.2, Math.max(0, len)]);
    t = Math.max(0, t);
  }
  return blocks.join("\n");
}

function randomDraft(r: Rand): void {
  const materials = [material("v", "video", 6), material("img", "image", 0), material("a", "audio", 30)];
  openDraft({
    materials,
    visual: randomTrack(r, "v", ["v", "img", "gone"]),
    audio: randomTrack(r, "a", ["a"]),
    texts: Array.from({ length: Math.floor(r() * 3) }, (_, k) => text(`t${k}`, between(r, 0, 10), between(r, 0.1, 4))),
  });
  importSrt(randomSrt(r));
}

function itemsOf(d: Draft, kind: SelectionKind): { id: string; start: number; end: number }[] {
  if (kind === "cue") return d.cues;
  const list = kind === "text" ? d.texts : d[kind];
  return list.map((x) => ({ id: x.id, start: x.start, end: x.start + x.duration }));
}

/** A time near something interesting: an item's edges, 0.1 s inside them, or anywhere. */
function randomTime(r: Rand, d: Draft): number {
  const all = (["cue", "text", "visual", "audio"] as const).flatMap((k) => itemsOf(d, k));
  if (all.length === 0 || r() < 0.2) return between(r, -2, 40);
  const it = pick(r, all);
  return pick(r, [it.start, it.end, it.start + 0.1, it.end - 0.1, (it.start + it.end) / 2, it.start - 1, it.end + 1]) + pick(r, [0, 0, 1e-12, -1e-12]);
}

function checkInvariants(d: Draft, what: string): void {
  d.cues.forEach((c, i) => {
    expect(c.end, `${what}: cue ${i} has length`).toBeGreaterThan(c.start);
    if (i > 0) expect(d.cues[i - 1].end, `${what}: cue ${i - 1} overlaps the next`).toBeLessThanOrEqual(c.start);
  });
  for (const kind of ["visual", "audio"] as const) {
    d[kind].forEach((c, i) => {
      expect(c.duration, `${what}: ${kind} clip ${i} has length`).toBeGreaterThan(0);
      expect(c.start, `${what}: ${kind} clip ${i} start`).toBeGreaterThanOrEqual(0);
      expect(c.in, `${what}: ${kind} clip ${i} in-point`).toBeGreaterThan(-1e-9);
      if (i > 0) {
        const prev = d[kind][i - 1];
        expect(prev.start + prev.duration, `${what}: ${kind} clip ${i - 1} overlaps`).toBeLessThanOrEqual(c.start + 1e-6);
      }
    });
  }
  d.texts.forEach((x, i) => expect(x.duration, `${what}: text ${i}`).toBeGreaterThan(0));
}

const KINDS: SelectionKind[] = ["cue", "cue", "text", "visual", "audio"];
const OPS = ["move", "trim", "split", "splitCue", "merge", "insert", "delete"] as const;

function runOp(r: Rand, op: (typeof OPS)[number], sel: Selection, t: number): void {
  const cueIndex = store.draft.cues.findIndex((c) => c.id === sel.id);
  switch (op) {
    case "move": return moveItem(sel, t, pick(r, ["", "drag:1", "drag:2"]));
    case "trim": return trimItem(sel, pick(r, ["start", "end"]), t, pick(r, ["", "drag:3"]));
    case "split": return void splitItem(sel, t);
    case "splitCue": return void splitCue(cueIndex, t, pick(r, [undefined, 0, 1, 2, 5]));
    case "merge": return void mergeCueWithNext(cueIndex);
    case "insert": return void insertCue(pick(r, [cueIndex, -1]), t);
    case "delete": return deleteItem(sel);
  }
}

describe("random edit sequences", () => {
  it("keep cues and clips ordered, apart and of positive length; refusals change nothing", () => {
    let refusals = 0;
    let changes = 0;
    for (let seed = 1; seed <= 150; seed++) {
      const r = seeded(seed);
      randomDraft(r);
      checkInvariants(store.draft, `seed ${seed} import`);
      let notified = 0;
      const off = store.on(() => notified++);
      for (let step = 0; step < 60; step++) {
        const op = pick(r, OPS);
        const kind = op === "splitCue" || op === "merge" || op === "insert" ? "cue" : pick(r, KINDS);
        const present = itemsOf(store.draft, kind);
        const t = randomTime(r, store.draft);
        const what = `seed ${seed} step ${step} ${op} ${kind}`;
        const refusal = r() < 0.25 || present.length === 0 ? pick(r, ["lock", "missing"] as const) : null;
        if (refusal) {
          const id = refusal === "missing" || present.length === 0 ? "missing" : pick(r, present).id;
          // A merge or insert has no item to miss: only the lock can refuse it.
          if (refusal === "missing" && (op === "merge" || op === "insert")) continue;
          const before = snapshot();
          if (refusal === "lock") store.draft.trackLock[kind] = true;
          const heard = notified;
          runOp(r, op, { kind, id }, t);
          store.draft.trackLock[kind] = false;
          expect(snapshot(), what).toEqual(before);
          expect(notified, what).toBe(heard);
          refusals++;
        } else {
          runOp(r, op, { kind, id: pick(r, present).id }, t);
          changes++;
        }
        checkInvariants(store.draft, what);
      }
      off();
    }
    // The generator must really exercise both paths.
    expect(refusals).toBeGreaterThan(1500);
    expect(changes).toBeGreaterThan(5000);
    // Thousands of edits take about 2 s alone; on a machine shared with other builds, far more.
  }, 60_000);
});
