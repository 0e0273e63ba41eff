// Pure functions over drafts: creation with defaults, load-time completion, ids, durations,
// frame geometry, lookups by time and text formatting. Nothing here touches the store or the host.
import { defaultSubtitleStyle } from "./style";
import type { Clip, Cue, Draft, ExportSettings, Material } from "./types";

/** Seconds of the cover shown before the video in an export. */
export const coverIntroSeconds = 0.1;

/**
 * A random v4 UUID. Ids become folder names and cloud keys, so the fallback (for engines that
 * only offer randomUUID in secure contexts) must be just as random, never time-based.
 */
export function newId(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === "function") return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function defaultExport(): ExportSettings {
  return {
    video: true,
    res: 720,
    format: "mp4",
    fps: 30,
    bitrate: "custom",
    videoKbps: 1000,
    codec: "h264",
    hwEncode: false,
    audioKbps: 192,
    audioRate: 44100,
    audio: false,
    audioFormat: "mp3",
    audioFileKbps: 192,
    audioFileRate: 44100,
    subtitles: true,
    subtitleFormat: "srt",
  };
}

export function newDraft(name: string): Draft {
  const now = Date.now();
  return {
    schema: 1,
    id: newId(),
    name,
    createdAt: now,
    updatedAt: now,
    ratio: "16:9",
    materials: [],
    visual: [],
    audio: [],
    texts: [],
    cues: [],
    subtitleStyle: { ...defaultSubtitleStyle },
    trackMute: { visual: false, audio: false },
    trackLock: { text: false, cue: false, visual: false, audio: false },
    trackHide: { text: false, cue: false, visual: false },
    trackSolo: { visual: false, audio: false },
    coverIntro: true,
    export: defaultExport(),
  };
}

type Json = Record<string, unknown>;

function isObject(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Defaults overwritten one level deep by the stored object's keys. */
const mergedKeys = ["subtitleStyle", "export", "trackMute", "trackLock", "trackHide", "trackSolo"] as const;

/**
 * Completes a parsed draft.json with the defaults of a new draft. Stored values win whatever
 * their type; keys this version does not know are kept after the known ones. Throws when the
 * document is not an object or its cues are not a list: the caller treats the draft as unreadable.
 */
export function normalizeDraft(doc: unknown): Draft {
  if (!isObject(doc)) throw new TypeError("draft.json is not an object");
  const name = Object.hasOwn(doc, "name") ? doc.name : "未命名";
  const t = newDraft(name as string) as unknown as Json;
  const out: Json = {};
  for (const key of Object.keys(t)) out[key] = Object.hasOwn(doc, key) ? doc[key] : t[key];
  for (const key of Object.keys(doc)) if (!Object.hasOwn(t, key)) out[key] = doc[key];
  for (const key of mergedKeys) {
    const stored = doc[key];
    out[key] = { ...(t[key] as Json), ...(isObject(stored) ? stored : {}) };
  }
  const cues = doc.cues ?? [];
  if (!Array.isArray(cues)) throw new TypeError("cues is not a list");
  out.cues = cues.map((c: Json) => ({ ...c, id: c.id ? c.id : newId() }));
  return out as unknown as Draft;
}

/** Muted, or silenced because the other track is soloed. */
export function isTrackSilent(d: Draft, kind: "visual" | "audio"): boolean {
  if (d.trackMute[kind]) return true;
  return (d.trackSolo.visual || d.trackSolo.audio) && !d.trackSolo[kind];
}

export interface Timed {
  start: number;
  duration: number;
}

export function clipEnd(item: Timed): number {
  return item.start + item.duration;
}

export function draftDuration(d: Draft): number {
  let end = 0;
  for (const list of [d.visual, d.audio, d.texts]) for (const item of list) end = Math.max(end, clipEnd(item));
  const last = d.cues[d.cues.length - 1];
  if (last) end = Math.max(end, last.end);
  return end;
}

/** Bytes of the materials that some clip uses, each counted once. */
export function usedMaterialBytes(d: Draft): number {
  const used = new Set<string>();
  for (const c of d.visual) used.add(c.materialId);
  for (const c of d.audio) used.add(c.materialId);
  let sum = 0;
  for (const m of d.materials) if (used.has(m.id)) sum += m.size || 0;
  return sum;
}

function roundEven(x: number): number {
  return Math.round(x / 2) * 2;
}

/** Frame size for a ratio "a:b" whose short side is s pixels; the long side is even. */
export function frameSize(ratio: string, s: number): { W: number; H: number } {
  const [a, b] = ratio.split(":").map(Number);
  if (a >= b) return { W: roundEven((s * a) / b), H: s };
  return { W: s, H: roundEven((s * b) / a) };
}

/** Pixel rectangle of a visual clip: fitted into the frame, scaled, centred at its x, y. */
export function clipRect(
  m: Pick<Material, "width" | "height">,
  c: Pick<Clip, "scale" | "x" | "y">,
  W: number,
  H: number,
): { x: number; y: number; w: number; h: number } {
  const width = m.width || W;
  const height = m.height || H;
  const f = Math.min(W / width, H / height) * (c.scale ?? 1);
  const w = Math.max(2, roundEven(width * f));
  const h = Math.max(2, roundEven(height * f));
  const cx = W / 2 + ((c.x ?? 0) * W) / 2;
  const cy = H / 2 - ((c.y ?? 0) * H) / 2;
  return { x: Math.round(cx - w / 2), y: Math.round(cy - h / 2), w, h };
}

/** First index whose item starts after t; the count when none does. */
export function insertIndexByStart(items: readonly { start: number }[], t: number): number {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid].start > t) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** Index of the cue showing at t, else -1. */
export function cueIndexAt(cues: readonly Cue[], t: number): number {
  const i = insertIndexByStart(cues, t) - 1;
  return i >= 0 && t < cues[i].end ? i : -1;
}

/** First item in array order under t. */
export function clipAt<T extends Timed>(items: readonly T[], t: number): T | undefined {
  return items.find((it) => it.start <= t && t < clipEnd(it));
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

export function formatTime(s: number, ms = false): string {
  // Whole milliseconds first: 2.3 − 2 is 0.2999…, which would show as .299.
  const total = Math.floor(Math.abs(s) * 1000 + 1e-6);
  const r = Math.floor(total / 1000);
  let text = `${two(Math.floor(r / 3600))}:${two(Math.floor((r % 3600) / 60))}:${two(r % 60)}`;
  if (ms) text += "." + String(total % 1000).padStart(3, "0");
  return s < 0 ? "-" + text : text;
}

/** Short decimal size: powers of 1000, as the local pages write sizes. */
export function formatBytes(n: number): string {
  if (n >= 1e9) return (n / 1e9).toFixed(2) + "G";
  if (n >= 1e6) return (n / 1e6).toFixed(1) + "M";
  if (n >= 1e3) return (n / 1e3).toFixed(0) + "K";
  return n + "B";
}

const baseKbps: Record<number, number> = { 480: 1500, 720: 3000, 1080: 6000, 1440: 12000, 2160: 24000 };
const qualityFactor = { lower: 0.5, recommended: 1, higher: 2 } as const;

export function exportVideoKbps(e: ExportSettings): number {
  if (e.bitrate === "custom") return e.videoKbps;
  let kbps = baseKbps[e.res] ?? 3000;
  if (e.fps >= 50) kbps *= 1.5;
  return Math.round(kbps * (qualityFactor[e.bitrate] ?? 1));
}

type Want = "number" | "text" | "list" | "object";
const wantText: Record<Want, string> = { number: "数字", text: "文字", list: "列表", object: "对象" };

function fits(v: unknown, want: Want): boolean {
  switch (want) {
    case "number":
      return typeof v === "number" && Number.isFinite(v);
    case "text":
      return typeof v === "string";
    case "list":
      return Array.isArray(v);
    case "object":
      return isObject(v);
  }
}

const itemFields: Record<"materials" | "visual" | "audio" | "texts" | "cues", [string, Want][]> = {
  materials: [["id", "text"], ["kind", "text"], ["name", "text"], ["path", "text"]],
  visual: [["id", "text"], ["materialId", "text"], ["start", "number"], ["in", "number"], ["duration", "number"]],
  audio: [["id", "text"], ["materialId", "text"], ["start", "number"], ["in", "number"], ["duration", "number"]],
  texts: [["id", "text"], ["text", "text"], ["start", "number"], ["duration", "number"], ["style", "object"]],
  cues: [["start", "number"], ["end", "number"], ["text", "text"]],
};

/**
 * The first field of a normalised draft whose type the editor cannot work with, as a text that
 * names it ("cues[3].start 应为数字"); null when the draft can be opened. A draft.json edited by
 * hand or written by another program lists fine but would break the editor halfway through.
 */
export function draftProblem(d: Draft): string | null {
  const doc = d as unknown as Json;
  const top: [string, Want][] = [["name", "text"], ["ratio", "text"]];
  for (const [key, want] of top) if (!fits(doc[key], want)) return `${key} 应为${wantText[want]}`;
  if (!/^\d+(\.\d+)?:\d+(\.\d+)?$/.test(d.ratio) || d.ratio.split(":").some((x) => !(Number(x) > 0))) {
    return "ratio 应为“宽:高”";
  }
  for (const [list, fields] of Object.entries(itemFields)) {
    const items = doc[list];
    if (!Array.isArray(items)) return `${list} 应为列表`;
    for (let i = 0; i < items.length; i++) {
      const item: unknown = items[i];
      if (!isObject(item)) return `${list}[${i}] 应为对象`;
      for (const [key, want] of fields) {
        if (!fits(item[key], want)) return `${list}[${i}].${key} 应为${wantText[want]}`;
      }
    }
  }
  const cover = doc.cover;
  if (cover !== undefined && cover !== null) {
    if (!isObject(cover)) return "cover 应为对象";
    if (cover.source === "image" && !fits(cover.path, "text")) return "cover.path 应为文字";
    if (cover.source === "frame" && !fits(cover.time, "number")) return "cover.time 应为数字";
  }
  return null;
}
