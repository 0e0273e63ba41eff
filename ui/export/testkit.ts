// Small draft builders shared by the export tests and the end-to-end export page.
import { newDraft } from "../model/draft";
import type { Clip, Cue, Draft, Material, TextItem } from "../model/types";
import { defaultTextStyle } from "../model/style";

let seq = 0;
const id = (p: string) => `${p}${++seq}`;

export function material(kind: Material["kind"], path: string, extra: Partial<Material> = {}): Material {
  return { id: id("m"), kind, name: path.split("/").pop() ?? path, path, size: 1, duration: 60, ...extra };
}

export function clip(m: Material, start: number, duration: number, extra: Partial<Clip> = {}): Clip {
  return { id: id("c"), materialId: m.id, start, in: 0, duration, volume: 1, muted: false, ...extra };
}

export function textItem(text: string, start: number, duration: number): TextItem {
  return { id: id("t"), text, start, duration, style: { ...defaultTextStyle } };
}

export function cue(start: number, end: number, text: string): Cue {
  return { id: id("q"), start, end, text };
}

/** A new 16:9 draft holding the given materials and clips. */
export function draftWith(parts: {
  materials?: Material[];
  visual?: Clip[];
  audio?: Clip[];
  texts?: TextItem[];
  cues?: Cue[];
}): Draft {
  const d = newDraft("导出测试");
  d.materials = parts.materials ?? [];
  d.visual = parts.visual ?? [];
  d.audio = parts.audio ?? [];
  d.texts = parts.texts ?? [];
  d.cues = parts.cues ?? [];
  return d;
}
