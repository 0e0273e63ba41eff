// What the timeline and the cue list use of their surroundings: the slice of the player they
// drive and the editor page's hooks. The page's `player` satisfies PlayerPort; tests pass fakes.
import type { Selection } from "../model/types";

export interface PlayerPort {
  readonly time: number;
  readonly duration: number;
  readonly playing: boolean;
  seek(t: number): unknown;
  play(stopAt?: number): unknown;
  pause(): void;
  toggle(): void;
  refresh(): void;
  onTime(fn: (t: number) => void): () => void;
}

export interface SelectionHooks {
  getSelection(): Selection | null;
  select(sel: Selection | null): void;
  status(text: string): void;
  /**
   * After text typed into a cue's field is committed: the views show it now, so that the key
   * is on screen with the next frame rather than drawn in it. Only that cue's text changed.
   */
  typed?(cueId: string): void;
}

export interface CueListHooks extends SelectionHooks {
  /**
   * Brings the views up to date with the store now: they follow it a frame later, and a cue's
   * field opened right after a split or a merge must be there, and hold the new text, before
   * the next key.
   */
  settle?(): void;
}

export interface TimelineHooks extends SelectionHooks {
  editCover(): void;
  /**
   * The page's views are brought up to date later in the frame that began at `frameTime`, and
   * draw the timeline there: drawn earlier in that frame as well, it would be drawn twice.
   */
  viewsDue?(frameTime: number): boolean;
  /** Tablets only: edit a cue's text in the cue-list mode. */
  editCueText?(id: string): void;
}

/** Seek to a cue's start unless the playhead already lies inside it. */
export function seekInto(player: PlayerPort, cue: { start: number; end: number }): void {
  const t = player.time;
  if (!(t >= cue.start && t < cue.end)) void player.seek(cue.start);
}
