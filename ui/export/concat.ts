// Timing of the subtitle band images: which distinct texts get an image, and the concat list
// that shows each image for exactly the time of its cue.
import type { Cue } from "../model/types";

/** Times and volumes in ffmpeg arguments: three decimals, the way toFixed rounds. */
export function fixed3(x: number): string {
  return x.toFixed(3);
}

export const blankImage = "blank.png";

export interface BandPlan {
  /** Cues that start before the end of the timeline, in order. */
  kept: Cue[];
  /** Text → image name, in the order of first appearance. */
  names: Map<string, string>;
}

export function planBandImages(cues: readonly Cue[], duration: number): BandPlan {
  const kept = cues.filter((c) => c.start < duration);
  const names = new Map<string, string>();
  for (const c of kept) {
    if (!names.has(c.text)) names.set(c.text, `s${String(names.size).padStart(5, "0")}.png`);
  }
  return { kept, names };
}

// Entries shorter than half a millisecond would print as 0.000 and only confuse the demuxer.
const minEntry = 0.0005;

/** One band image on screen: a cue's text from `start` to `end`. */
export interface BandEntry {
  name: string;
  start: number;
  end: number;
}

/** What the band shows over the timeline: a later cue cuts an earlier one short. */
export function bandSchedule(plan: BandPlan, duration: number): BandEntry[] {
  const shown: BandEntry[] = [];
  let p = 0;
  plan.kept.forEach((cue, i) => {
    const next = plan.kept[i + 1];
    const s = Math.max(cue.start, p);
    const e = Math.min(cue.end, next ? next.start : Infinity, duration);
    if (e <= s) return;
    shown.push({ name: plan.names.get(cue.text)!, start: s, end: e });
    p = e;
  });
  return shown;
}

/** The concat list of a schedule: blank.png fills every gap up to `duration`. */
export function scheduleList(entries: readonly BandEntry[], duration: number): string {
  const lines = ["ffconcat version 1.0"];
  const add = (name: string, length: number) => {
    if (length > minEntry) lines.push(`file ${name}`, `duration ${fixed3(length)}`);
  };
  let p = 0;
  for (const en of entries) {
    add(blankImage, en.start - p);
    add(en.name, en.end - en.start);
    p = en.end;
  }
  add(blankImage, duration - p);
  lines.push(`file ${blankImage}`, "");
  return lines.join("\n");
}

export function concatList(plan: BandPlan, duration: number): string {
  return scheduleList(bandSchedule(plan, duration), duration);
}

/** The part of a schedule inside [a, b), on a clock that starts at a. */
export function clipSchedule(entries: readonly BandEntry[], a: number, b: number): BandEntry[] {
  return entries
    .filter((en) => en.start < b && en.end > a)
    .map((en) => ({ name: en.name, start: Math.max(en.start, a) - a, end: Math.min(en.end, b) - a }));
}
