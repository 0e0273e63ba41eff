// Coalescing keys of store commits, built only here: commits under one key within the store's
// window become one undo step, so each drag, each cue's typing and each inspector field needs a
// key of its own that no other gesture can produce.

/** One timeline drag (move or trim); n is the timeline's running drag number. */
export const dragKey = (n: number): string => "drag:" + n;

/** One drag of a clip's volume line. */
export const volumeKey = (n: number): string => "vol:" + n;

/** Typing in one cue, in the cue list or the timeline's inline editor. */
export const cueTextKey = (id: string): string => "cue-text:" + id;

/** One inspector field of a text item (its id) or of the subtitle style ("sub"). */
export const inspectorKey = (target: string, field: string): string => "insp:" + target + ":" + field;
