// Turning files into materials of the open draft, placing them on the tracks, and replacing the
// cues from an SRT text.
import { invoke } from "../shell/bridge";
import { toolWork } from "../shell/bulk";
import { pictureStartOf } from "../export/job";
import { whileOpen } from "../shell/current";
import type { Clip, Cue, Draft, Material, MaterialKind, Selection } from "../model/types";
import { clipEnd, newId } from "../model/draft";
import { baseName } from "../model/library";
import { parseSrt } from "../model/srt";
import { store, type StoreWork } from "../model/store";
import { EPS, TOUCH, byStart, isLocked } from "./tracks";
import type { FileInfo } from "../shell/commands";
import { fileFailureText, messageOf, missingTool, toolMissingText } from "../shell/reason";

export const MEDIA_EXTS = [
  "mp3", "m4a", "wav", "aac", "flac",
  "mp4", "mov", "m4v", "mkv",
  "png", "jpg", "jpeg", "webp",
] as const;

export const MEDIA_KINDS: Readonly<Record<string, Exclude<MaterialKind, "srt">>> = Object.fromEntries(
  MEDIA_EXTS.map((ext, i) => [ext, i < 5 ? "audio" : i < 9 ? "video" : "image"]),
);

/** Lower-cased text after the last dot; a path without a dot gives itself, which matches nothing. */
export function extOf(path: string): string {
  return path.slice(path.lastIndexOf(".") + 1).toLowerCase();
}

interface ProbeStream {
  codec_type?: string;
  duration?: string;
  width?: number;
  height?: number;
  color_space?: string;
  sample_aspect_ratio?: string;
  disposition?: { attached_pic?: number };
  tags?: { rotate?: string };
  side_data_list?: { rotation?: number }[];
}

interface ProbeAnswer {
  streams?: ProbeStream[];
  frames?: { stream_index?: number; tags?: { Orientation?: string } }[];
  format?: { duration?: string };
}

/** ffprobe writes numbers as text and "N/A" where it knows none. */
function probedNumber(v: unknown): number | undefined {
  if (v === undefined || v === null || v === "") return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}

/** Width over height of one stored pixel ("4:3"); 1 when ffprobe knows none or gives nonsense. */
function pixelAspect(sar: unknown): number {
  const m = typeof sar === "string" ? /^(\d+):(\d+)$/.exec(sar) : null;
  if (!m) return 1;
  const r = Number(m[1]) / Number(m[2]);
  return Number.isFinite(r) && r > 0 ? r : 1;
}

/**
 * The EXIF orientation a picture's file notes (2 to 8), from the frame ffprobe read; undefined
 * when the picture is stored upright or notes nothing usable.
 */
function pictureOrientation(probe: ProbeAnswer): number | undefined {
  const frames = Array.isArray(probe?.frames) ? probe.frames : [];
  const o = probedNumber(frames[0]?.tags?.Orientation?.trim());
  return o !== undefined && Number.isInteger(o) && o >= 2 && o <= 8 ? o : undefined;
}

function durationUnknown(name: string): Error {
  return new Error("读不出时长，不能放上时间线：" + name);
}

/**
 * What a person can act on when ffprobe refuses a file. Its own text ("[mov,mp4,… @ 0x…] moov
 * atom not found") names neither the file nor a reason anyone can use, and a damaged file and one
 * that never was media read the same to it.
 */
export function probeFailureText(name: string, size: number, hostText: string): string {
  // ffprobe itself missing says nothing about the file, which is there.
  const tool = missingTool(hostText);
  if (tool) return `没法读「${name}」：${toolMissingText(tool)}`;
  if (size === 0) return `「${name}」是空文件，里面没有画面或声音`;
  if (/Permission denied|Operation not permitted/i.test(hostText)) return `「${name}」读不了：没有权限打开这个文件`;
  if (/No such file/i.test(hostText)) return `「${name}」读不了：文件已经不在了`;
  return `「${name}」读不了：它不是视频、声音或图片文件，或者文件已损坏`;
}

/** A new material for a media file, not yet in the draft. */
export async function probeMaterial(path: string): Promise<Material> {
  const name = baseName(path);
  let kind = MEDIA_KINDS[extOf(path)];
  if (!kind) throw new Error("不支持的文件：" + name);
  let info: FileInfo;
  try {
    info = await invoke<FileInfo>("file_info", { path });
  } catch (e) {
    // A folder the user may not look into hides the file; it is not missing.
    throw new Error(fileFailureText(e, path, "读不了", "read"));
  }
  if (!info.exists) throw new Error("文件不存在：" + name);
  let probe: ProbeAnswer;
  let text: string;
  try {
    text = await invoke<string>("probe", { path });
    probe = JSON.parse(text) as ProbeAnswer;
  } catch (e) {
    // ffprobe's text is for whoever reads the log; the person importing gets the file and why.
    const host = e instanceof Error && !(e instanceof SyntaxError) ? e.message.trim() : "";
    console.warn(`probe ${path}:`, host || e);
    throw new Error(probeFailureText(name, info.size, host));
  }
  const streams = Array.isArray(probe?.streams) ? probe.streams : [];
  // A cover picture inside a sound file is no picture of its own to show on the visual track.
  const v = streams.find((s) => s?.codec_type === "video" && s.disposition?.attached_pic !== 1);
  // A voice recording saved as .mp4 has nothing to show: it goes where sound goes.
  if (kind === "video" && !v) kind = "audio";

  const m: Material = { id: newId(), kind, name, path, size: info.size, duration: 0 };
  if (kind !== "image") {
    m.duration = probedNumber(probe?.format?.duration) ?? probedNumber(v?.duration) ?? 0;
    // A clip takes its length from the source; without one it could only be empty.
    if (!(m.duration > 0)) throw durationUnknown(name);
  }
  if (kind !== "audio" && v) {
    const rotation = Math.abs(
      probedNumber(v.tags?.rotate) ??
        probedNumber(v.side_data_list?.find((d) => d?.rotation !== undefined)?.rotation) ??
        0,
    );
    // Phones store a portrait photo as landscape pixels and note how to turn it; 5 to 8 turn it
    // by a quarter.
    const orientation = kind === "image" ? pictureOrientation(probe) : undefined;
    const swap = rotation === 90 || rotation === 270 || (orientation !== undefined && orientation >= 5);
    // Non-square pixels (anamorphic video) show wider or narrower than stored. A picture's pixel
    // density is no such note: viewers, and the web view, show its pixels square.
    const sar = kind === "video" ? pixelAspect(v.sample_aspect_ratio) : 1;
    const stored = probedNumber(v.width);
    const w = stored !== undefined && sar !== 1 ? Math.max(1, Math.round(stored * sar)) : stored;
    const h = probedNumber(v.height);
    const [width, height] = swap ? [h, w] : [w, h];
    if (width !== undefined) m.width = width;
    if (height !== undefined) m.height = height;
    if (orientation !== undefined) m.orientation = orientation;
  }
  if (kind === "video") {
    m.hasAudio = streams.some((s) => s?.codec_type === "audio");
    const cs = v?.color_space;
    if (typeof cs === "string" && cs !== "unknown") m.colorSpace = cs;
    // The export places the picture from this; read once here, it need not ask again.
    m.pictureStart = pictureStartOf(text);
  }
  return m;
}

export interface ImportResult {
  added: Material[];
  errors: string[];
}

export interface ImportOptions {
  onProgress?: (done: number, total: number) => void;
  /** Work the materials' commit belongs to: once it is stopped, nothing goes into the draft. */
  work?: StoreWork;
  /** Hears why a waveform could not be made when ffmpeg itself is missing: the user must know. */
  onToolMissing?: (text: string) => void;
}

/**
 * Probes the files into materials of the open draft. Waveforms of the new sound-carrying
 * materials are made in the background; `onWave` hears of each one that was written.
 */
export async function importMaterials(
  paths: string[],
  onWave?: (materialId: string) => void,
  { onProgress, work, onToolMissing }: ImportOptions = {},
): Promise<ImportResult> {
  const same = whileOpen(() => store.opening);
  const added: Material[] = [];
  const fresh: Material[] = [];
  const errors: string[] = [];
  for (const [i, path] of paths.entries()) {
    if (work?.stopped) return { added: [], errors };
    onProgress?.(i, paths.length);
    const known =
      store.draft.materials.find((m) => m.path === path) ?? fresh.find((m) => m.path === path);
    if (known) {
      added.push(known);
      continue;
    }
    try {
      const m = await probeMaterial(path);
      fresh.push(m);
      added.push(m);
    } catch (e) {
      errors.push(messageOf(e));
    }
  }
  // Probing waits on the host; the user may have opened another draft meanwhile, and these
  // materials belong to the one that was open when the import began.
  if (work?.stopped) return { added: [], errors };
  if (!same.current()) {
    if (added.length) errors.push("导入时已换了草稿，素材没有加进去");
    return { added: [], errors };
  }
  if (fresh.length) {
    const add = () =>
      store.commit("structure", (d) => {
        for (const m of fresh) d.materials.push(m);
      });
    if (work) work.act(add);
    else add();
  }
  for (const m of fresh) {
    if (hasSound(m)) {
      buildWaveform(m.id).then(
        (written) => {
          if (written !== null) onWave?.(m.id);
        },
        (e: unknown) => {
          // Without a waveform file the timeline draws the clip plain; only a missing ffmpeg,
          // which every export needs too, is told.
          const tool = missingTool(messageOf(e));
          if (tool) onToolMissing?.(`「${m.name}」的波形没有画出来：${toolMissingText(tool)}`);
        },
      );
    }
  }
  return { added, errors };
}

/** A material whose sound the timeline draws as a waveform. */
export function hasSound(m: Material): boolean {
  return m.kind === "audio" || (m.kind === "video" && m.hasAudio === true);
}

/**
 * Writes the material's waveform file; null when the material is no longer in the open draft.
 * Many files imported at once wait their turn (toolWork): one that comes after its draft was
 * closed, or after the material left it, is not made.
 */
export async function buildWaveform(id: string): Promise<number | null> {
  const ticket = whileOpen(() => store.opening);
  return toolWork.run(async () => {
    const m = store.draft.materials.find((x) => x.id === id);
    if (!m || !ticket.current()) return null;
    return invoke<number>("waveform", { path: m.path, out: store.waveformPath(id) });
  });
}

const IMAGE_SCALE_KEY = "imageScale";
const DEFAULT_IMAGE_SCALE = 0.79;

export function getImageScale(): number {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(IMAGE_SCALE_KEY);
  } catch {
    // Storage can be unavailable; the default serves.
  }
  const n = Number(stored);
  return stored !== null && Number.isFinite(n) && n > 0 ? n : DEFAULT_IMAGE_SCALE;
}

export function setImageScale(scale: number): void {
  try {
    localStorage.setItem(IMAGE_SCALE_KEY, String(scale));
  } catch {
    // Only a preference for the next image; losing it is harmless.
  }
}

function lastEnd(clips: Clip[]): number {
  let end = 0;
  for (const c of clips) end = Math.max(end, clipEnd(c));
  return end;
}

/** The message of a placement whose material was removed from the draft meanwhile. */
export function goneMessage(m: Material): string {
  return `「${m.name}」已经从素材区移除了，没有放上时间线`;
}

/**
 * Places the material as a new clip at t, or at the end of its track; null on a locked track.
 * Throws for a material that is no longer in the draft: its clip would name nothing.
 */
export function placeMaterial(m: Material, t?: number): Selection | null {
  if (m.kind === "srt") throw new Error("SRT 不能放上时间线");
  if (!store.draft.materials.some((x) => x.id === m.id)) throw new Error(goneMessage(m));
  const track = m.kind === "audio" ? "audio" : "visual";
  if (isLocked(track)) return null;
  const draft = store.draft;
  const clips = draft[track];
  let s = t ?? lastEnd(clips);
  let d = m.duration;
  if (m.kind === "image") {
    const audioEnd = lastEnd(draft.audio);
    d = audioEnd - s > 1 + EPS ? audioEnd - s : 5;
  } else if (!(d > 0)) {
    throw durationUnknown(m.name);
  }
  s = Math.max(0, s);
  const overlaps = clips.some((e) => s < clipEnd(e) - TOUCH && s + d > e.start + TOUCH);
  if (overlaps) s = lastEnd(clips);

  const id = newId();
  store.commit("structure", (dr: Draft) => {
    const clip: Clip = { id, materialId: m.id, start: s, in: 0, duration: d, volume: 1, muted: false };
    if (track === "visual") {
      clip.muted = m.kind === "video" && dr.audio.length > 0;
      clip.scale = m.kind === "image" ? getImageScale() : 1;
      clip.x = 0;
      clip.y = 0;
    }
    dr[track].push(clip);
    dr[track].sort(byStart);
  });
  return { kind: track, id };
}

const hasLength = (c: Cue): boolean => c.end > c.start;

/** Sorts, cuts each cue at the next one's start, and drops what is left empty. */
export function normalizeCues(cues: Cue[]): Cue[] {
  // Empty and reversed cues go first: cut against one of them, a real cue would lose its time,
  // or vanish with its text when both start together.
  const kept = cues.filter(hasLength).sort(byStart);
  for (let i = 0; i + 1 < kept.length; i++) {
    if (kept[i].end > kept[i + 1].start) kept[i].end = kept[i + 1].start;
  }
  return kept.filter(hasLength);
}

/** Replaces every cue with the SRT text's in one undo step; answers the count read. */
export function importSrt(text: string, material?: Material): number {
  const parsed = parseSrt(text);
  const cues: Cue[] = parsed.map((c) => ({ ...c, id: newId() }));
  store.commit("structure", (d) => {
    d.cues = normalizeCues(cues);
    if (material && !d.materials.some((x) => x.kind === "srt" && x.path === material.path)) {
      d.materials.push(material);
    }
  });
  return parsed.length;
}
