// Track names, the lock gate every edit passes first, and the time tolerances the edits share.
import type { Clip, Cue, Draft, SelectionKind, TextItem } from "../model/types";
import { store } from "../model/store";

export type TrackKind = SelectionKind;

export const TRACK_NAMES: Record<TrackKind, string> = {
  text: "文字轨",
  cue: "字幕轨",
  visual: "画面轨",
  audio: "音频轨",
};

export function isLocked(kind: TrackKind): boolean {
  return store.draft.trackLock[kind] === true;
}

export function lockedMessage(kind: TrackKind): string {
  return TRACK_NAMES[kind] + "锁住了，先点轨道头的锁解开";
}

/** Shortest item a split or trim may leave, in seconds. */
export const MIN_LEN = 0.1;
/** Clip edges closer than this touch rather than overlap. */
export const TOUCH = 1e-6;
/**
 * Slack for comparing computed times against the fixed margins: 5.3 − 5 is 0.2999999999999998
 * in floating point and must still count as 0.3.
 */
export const EPS = 1e-9;

/** a ≥ b, forgiving rounding noise. */
export const atLeast = (a: number, b: number): boolean => a >= b - EPS;
/** a > b by more than rounding noise. */
export const beyond = (a: number, b: number): boolean => a > b + EPS;

export type Item = Clip | TextItem | Cue;

/** The list holding items of a kind; anything that is not a track of clips or texts is a cue. */
export function listOf(draft: Draft, kind: string): Item[] {
  if (kind === "visual") return draft.visual;
  if (kind === "audio") return draft.audio;
  if (kind === "text") return draft.texts;
  return draft.cues;
}

export function byStart(a: { start: number }, b: { start: number }): number {
  return a.start - b.start;
}

/** The switches of a track header. */
export type TrackSwitch = "lock" | "eye" | "mute" | "solo";

/**
 * Flips one switch of a track in one commit of its own. Switches work on locked tracks too (the
 * lock is one of them); a switch the track does not have (hiding audio, muting texts) does nothing.
 */
export function toggleTrack(kind: TrackKind, what: TrackSwitch): void {
  const sound = kind === "visual" || kind === "audio";
  if ((what === "eye" && kind === "audio") || ((what === "mute" || what === "solo") && !sound)) return;
  store.commit("edit", (d) => {
    if (what === "lock") d.trackLock[kind] = !d.trackLock[kind];
    else if (what === "eye" && kind !== "audio") d.trackHide[kind] = !d.trackHide[kind];
    else if (what === "mute" && sound) d.trackMute[kind] = !d.trackMute[kind];
    else if (what === "solo" && sound) d.trackSolo[kind] = !d.trackSolo[kind];
  });
}
