import { describe, expect, it } from "vitest";
import { seeded } from "../test/seeded";
import { newDraft } from "./draft";
import { restore, Snapshotter } from "./snapshot";
import type { Cue, Draft } from "./types";

function draftWith(n: number): Draft {
  const d = newDraft("x");
  for (let i = 0; i < n; i++) d.cues.push({ id: `c${i}`, start: i, end: i + 1, text: `字${i}` });
  (d as unknown as Record<string, unknown>).future = { kept: true };
  d.cover = { source: "frame", time: 1 };
  return d;
}

describe("snapshots", () => {
  it("join to the draft's own JSON after any kind of change", () => {
    const rand = seeded(7) as (n: number) => number;
    const d = draftWith(700);
    const snap = new Snapshotter();
    const changes: ((d: Draft) => void)[] = [
      (d) => void (d.cues[rand(d.cues.length)].text += "改"),
      (d) => void (d.cues[rand(d.cues.length)].end += 0.001),
      (d) => void d.cues.splice(rand(d.cues.length), 0, { id: `n${rand(1e6)}`, start: 0, end: 0, text: "" }),
      (d) => void d.cues.splice(rand(d.cues.length), 1),
      (d) => void (d.cues = d.cues.map((c) => ({ ...c }))),
      (d) => void ((d.cues[rand(d.cues.length)] as unknown as Record<string, unknown>).note = { n: 1 }),
      (d) => {
        // A nested value changed in place must be seen.
        for (const c of d.cues) {
          const note = (c as unknown as Record<string, { n: number }>).note;
          if (note) note.n++;
        }
      },
      (d) => {
        const c = d.cues[rand(d.cues.length)] as Partial<Cue>;
        delete c.text;
      },
      (d) => void (d.cues[rand(d.cues.length)].text = undefined as unknown as string),
      (d) => void (d.name += "名"),
      (d) => void d.cues.pop(),
      (d) => void d.cues.push({ id: `p${rand(1e6)}`, start: 0, end: 0, text: "" }),
      (d) => void (d.cues = []),
      (d) => void (d.cues = draftWith(300).cues),
    ];
    for (let step = 0; step < 400; step++) {
      const pick = d.cues.length === 0 ? 13 : step % 40 === 39 ? 12 + rand(2) : rand(12);
      changes[pick](d);
      const pieces = snap.take(d);
      expect(JSON.stringify(restore(pieces))).toBe(JSON.stringify(d));
    }
  });

  it("keep the key order, unknown keys and cover included", () => {
    const d = draftWith(300);
    const back = restore(new Snapshotter().take(d));
    expect(Object.keys(back)).toEqual(Object.keys(d));
    expect(back).toEqual(d);
    expect(back.cues[0]).not.toBe(d.cues[0]);
  });

  it("share the pieces an insertion or removal did not touch", () => {
    const d = draftWith(5000);
    const snap = new Snapshotter();
    const before = snap.take(d);
    d.cues.splice(2500, 0, { id: "inserted", start: 0, end: 0, text: "" });
    const afterInsert = snap.take(d);
    d.cues.splice(10, 1);
    const afterRemove = snap.take(d);
    const shared = (a: readonly string[], b: readonly string[]) => b.filter((p) => a.includes(p)).length;
    // Each change rewrites the head and the one run it falls in (two when it makes a new end).
    expect(afterInsert.length - shared(before, afterInsert)).toBeLessThanOrEqual(3);
    expect(afterRemove.length - shared(afterInsert, afterRemove)).toBeLessThanOrEqual(3);
    expect(before.length).toBeGreaterThan(20);
  });
});
