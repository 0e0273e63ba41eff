// Small builders shared by the edit tests: a draft loaded into the store, and items by their times.
import type { Clip, Cue, Draft, Material, TextItem } from "../model/types";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import { defaultTextStyle } from "../model/style";

export function openDraft(parts: Partial<Draft> = {}): Draft {
  const draft = { ...newDraft("测试"), ...parts };
  store.load({ dir: "", draft });
  return draft;
}

export const cue = (id: string, start: number, end: number, text = ""): Cue => ({ id, start, end, text });

export const clip = (id: string, start: number, duration: number, more: Partial<Clip> = {}): Clip => ({
  id,
  materialId: "m",
  start,
  in: 0,
  duration,
  volume: 1,
  muted: false,
  ...more,
});

export const text = (id: string, start: number, duration: number): TextItem => ({
  id,
  text: "默认文本",
  start,
  duration,
  style: structuredClone(defaultTextStyle),
});

export const material = (id: string, kind: Material["kind"], duration: number, path = `/m/${id}`): Material => ({
  id,
  kind,
  name: id,
  path,
  size: 1,
  duration,
});

/** What a refused operation must leave alone: the draft's text and the undo history. */
export function snapshot(): { json: string; undo: number; redo: number } {
  return { json: JSON.stringify(store.draft), undo: store.undoStack.length, redo: store.redoStack.length };
}

export const spans = (items: { start: number; end?: number; duration?: number }[]): number[][] =>
  items.map((x) => [round(x.start), round(x.end ?? x.start + (x.duration ?? 0))]);

export const round = (x: number): number => Math.round(x * 1e6) / 1e6;

/** SRT time text of seconds, for building subtitle files in tests. */
export function formatSrtTime(s: number): string {
  const ms = Math.round(s * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(ms / 3600000))}:${two(Math.floor(ms / 60000) % 60)}:${two(Math.floor(ms / 1000) % 60)},${String(ms % 1000).padStart(3, "0")}`;
}
