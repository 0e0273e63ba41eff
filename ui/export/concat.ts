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

/** One band image on screen: a cue's text from `start` to `end`, timeline seconds. */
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

/** One band image over output frames `from` up to, not including, `to`. */
export interface FrameEntry {
  name: string;
  from: number;
  to: number;
}

// A time written with three decimals may land a hair past its frame; a microsecond is far below.
const onGrid = 1e-6;

/** The first output frame at or after output time t. */
export function frameAtOrAfter(t: number, fps: number): number {
  return Math.max(0, Math.ceil(t * fps - onGrid));
}

/**
 * The schedule on the output's frames: a cue shows from the first frame at or after its start to
 * the last frame before its end; `intro` seconds of cover come first. A cue between two frames
 * shows on none.
 */
export function bandFrames(entries: readonly BandEntry[], fps: number, intro = 0): FrameEntry[] {
  const out: FrameEntry[] = [];
  for (const en of entries) {
    const from = frameAtOrAfter(en.start + intro, fps);
    const to = frameAtOrAfter(en.end + intro, fps);
    if (to > from) out.push({ name: en.name, from, to });
  }
  return out;
}

/** Frames an output of `seconds` holds. */
export function framesIn(seconds: number, fps: number): number {
  return frameAtOrAfter(seconds, fps);
}

/**
 * Seconds of a whole number of microseconds: three decimals when exact, else six. The demuxer
 * adds the durations up in microseconds, so each one is the difference of two boundaries
 * rounded on their own and the sum never drifts off the frame grid.
 */
function listSeconds(us: number): string {
  return (us / 1e6).toFixed(us % 1000 === 0 ? 3 : 6);
}

/**
 * The concat list of a schedule on the output's frames: blank.png fills every gap up to `frames`.
 * The images enter with the output's frame rate as their time base, so each one begins exactly
 * on its frame and the overlay never takes it a frame early.
 */
export function scheduleList(entries: readonly FrameEntry[], frames: number, fps: number): string {
  const lines = ["ffconcat version 1.0"];
  const us = (n: number) => Math.round((n * 1e6) / fps);
  const add = (name: string, a: number, b: number) => {
    if (b <= a) return;
    lines.push(`file ${name}`, `option framerate ${fps}`, `duration ${listSeconds(us(b) - us(a))}`);
  };
  let p = 0;
  for (const en of entries) {
    add(blankImage, p, en.from);
    add(en.name, en.from, en.to);
    p = en.to;
  }
  add(blankImage, p, frames);
  lines.push(`file ${blankImage}`, `option framerate ${fps}`, "");
  return lines.join("\n");
}

/** The whole band list of a job's cues, cover intro included. */
export function concatList(plan: BandPlan, duration: number, fps: number, intro = 0): string {
  return scheduleList(bandFrames(bandSchedule(plan, duration), fps, intro), framesIn(duration + intro, fps), fps);
}

/** The part of a frame schedule inside frames [a, b), on a clock that starts at frame a. */
export function clipFrames(entries: readonly FrameEntry[], a: number, b: number): FrameEntry[] {
  return entries
    .filter((en) => en.from < b && en.to > a)
    .map((en) => ({ name: en.name, from: Math.max(en.from, a) - a, to: Math.min(en.to, b) - a }));
}
