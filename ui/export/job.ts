// The flat description of one export, built once from the draft when the export starts, so
// later edits never reach the files being made.
import { clipEnd, clipRect, draftDuration, exportVideoKbps, frameSize, isTrackSilent } from "../model/draft";
import type { Cue, Draft, Material } from "../model/types";
import type { Style } from "../model/style";

export interface CancelToken {
  cancelled: boolean;
}

export interface JobVisual {
  kind: "video" | "image";
  path: string;
  start: number;
  in: number;
  duration: number;
  rect: { x: number; y: number; w: number; h: number };
  /** Colour matrix the scaler assumes for a video input; images have none. */
  inMatrix?: string;
  /** Filters that turn a picture stored turned or mirrored upright; absent for upright files. */
  upright?: string;
  /** Videos: where the file's picture starts (`Material.pictureStart`), when the import read it. */
  pictureStart?: number;
}

/**
 * ffmpeg filters for an EXIF orientation: each puts the stored pixels the way the photo is meant
 * to be seen (2 mirrored, 3 upside down, 4 mirrored upside down, 5 to 8 a quarter turn, 5 and 7
 * also mirrored).
 */
export const UPRIGHT_FILTERS: Readonly<Record<number, string>> = {
  2: "hflip",
  3: "hflip,vflip",
  4: "vflip",
  5: "transpose=cclock_flip",
  6: "transpose=clock",
  7: "transpose=clock_flip",
  8: "transpose=cclock",
};

export interface JobAudio {
  path: string;
  start: number;
  in: number;
  duration: number;
  volume: number;
  /** Index into `visuals` of the clip whose file carries this sound. */
  fromVideo?: number;
}

export interface JobText {
  text: string;
  style: Style;
  start: number;
  end: number;
}

export interface ExportJob {
  visuals: JobVisual[];
  audios: JobAudio[];
  texts: JobText[];
  cues: Cue[];
  subStyle: Style;
  duration: number;
  width: number;
  height: number;
  fps: number;
  videoKbps: number;
  codec: "h264" | "hevc";
  hw: boolean;
  audioKbps: number;
  audioRate: number;
  out: string;
  /** The cover shown before the video; set by the export run, never by buildExportJob. */
  intro?: { path: string; seconds: number };
  /** Every material file of the draft, used or not: no output may replace one. */
  materialPaths?: string[];
}

export function inputColorMatrix(m: Pick<Material, "colorSpace" | "height">): string {
  const cs = m.colorSpace ?? "";
  if (cs === "bt709") return "bt709";
  if (cs === "bt470bg" || cs === "smpte170m") return "bt601";
  if (cs === "smpte240m") return "smpte240m";
  if (cs.startsWith("bt2020")) return "bt2020";
  return (m.height ?? 0) >= 720 ? "bt709" : "bt601";
}

export function buildExportJob(draft: Draft, out: string): ExportJob {
  const { W, H } = frameSize(draft.ratio, draft.export.res);
  const materials = new Map(draft.materials.map((m) => [m.id, m]));
  const visuals: JobVisual[] = [];
  const audios: JobAudio[] = [];

  const visualHidden = draft.trackHide.visual;
  const visualSilent = isTrackSilent(draft, "visual");
  for (const clip of draft.visual) {
    const m = materials.get(clip.materialId);
    if (!m) continue;
    const isVideo = m.kind === "video";
    if (!visualHidden) {
      const v: JobVisual = {
        kind: isVideo ? "video" : "image",
        path: m.path,
        start: clip.start,
        in: clip.in,
        duration: clip.duration,
        rect: clipRect(m, clip, W, H),
      };
      if (isVideo) {
        v.inMatrix = inputColorMatrix(m);
        // A draft edited by hand may hold anything here: only a real time is taken, else ffprobe is asked.
        if (Number.isFinite(m.pictureStart) && m.pictureStart! >= 0) v.pictureStart = m.pictureStart;
      } else if (m.orientation !== undefined && UPRIGHT_FILTERS[m.orientation]) v.upright = UPRIGHT_FILTERS[m.orientation];
      visuals.push(v);
    }
    if (isVideo && m.hasAudio && !clip.muted && !visualSilent && clip.volume > 0) {
      const src: JobAudio = { path: m.path, start: clip.start, in: clip.in, duration: clip.duration, volume: clip.volume };
      if (!visualHidden) src.fromVideo = visuals.length - 1;
      audios.push(src);
    }
  }

  const audioSilent = isTrackSilent(draft, "audio");
  for (const clip of draft.audio) {
    const m = materials.get(clip.materialId);
    if (!m || clip.muted || audioSilent || clip.volume <= 0) continue;
    audios.push({ path: m.path, start: clip.start, in: clip.in, duration: clip.duration, volume: clip.volume });
  }

  const texts = draft.trackHide.text
    ? []
    : draft.texts
        .filter((t) => t.text.trim() !== "")
        .map((t) => ({ text: t.text, style: t.style, start: t.start, end: clipEnd(t) }));
  const cues = draft.trackHide.cue ? [] : draft.cues.filter((c) => c.text.trim() !== "");

  const e = draft.export;
  return {
    visuals,
    audios,
    texts,
    cues,
    subStyle: draft.subtitleStyle,
    duration: draftDuration(draft),
    width: W,
    height: H,
    fps: e.fps,
    videoKbps: exportVideoKbps(e),
    codec: e.codec ?? "h264",
    hw: !!e.hwEncode,
    audioKbps: e.audioKbps,
    audioRate: e.audioRate,
    out,
    materialPaths: draft.materials.map((m) => m.path),
  };
}

/**
 * Seconds from a file's start to its picture's first frame, from ffprobe's JSON: the first
 * video stream that is not a cover picture, against the file's own start (the earliest of its
 * streams, where ffmpeg's cut counts from). 0 when it says no such thing.
 */
export function pictureStartOf(probeJson: string): number {
  let doc: { format?: { start_time?: string }; streams?: Array<{ codec_type?: string; start_time?: string; disposition?: { attached_pic?: number } }> } | null;
  try {
    doc = JSON.parse(probeJson);
  } catch {
    return 0;
  }
  const v = doc?.streams?.find((s) => s.codec_type === "video" && !s.disposition?.attached_pic);
  const lead = Number(v?.start_time) - Number(doc?.format?.start_time);
  return Number.isFinite(lead) && lead > 0 ? lead : 0;
}

/**
 * Every video on its file's own time, as the preview plays it: a clip's in-point is a time of
 * the file, and where the file's picture starts after that (its sound first), the clip shows
 * nothing of it until the first frame, which comes in-point-to-picture later. The export places a
 * video's first decoded frame at its clip's start, so such a clip starts there instead, from
 * that frame; one that ends before its picture begins shows nothing. Its sound still starts at
 * the in-point, so it takes an input of its own. `starts`: seconds from each file's start to
 * its first frame (`pictureStartOf`).
 */
export function fromFirstFrames(job: ExportJob, starts: ReadonlyMap<string, number>): ExportJob {
  const moved = new Set<number>();
  const index = new Map<number, number>();
  const visuals: JobVisual[] = [];
  job.visuals.forEach((v, k) => {
    // Whole milliseconds down, so the seek never passes the first frame.
    const first = Math.floor((starts.get(v.path) ?? 0) * 1000) / 1000;
    const skip = v.kind === "video" ? first - v.in : 0;
    if (skip > 0.0005) {
      moved.add(k);
      if (skip >= v.duration - 0.0005) return;
      index.set(k, visuals.length);
      visuals.push({ ...v, start: v.start + skip, in: first, duration: v.duration - skip });
    } else {
      index.set(k, visuals.length);
      visuals.push(v);
    }
  });
  if (moved.size === 0) return job;
  const audios = job.audios.map((a) => {
    if (a.fromVideo === undefined) return a;
    if (!moved.has(a.fromVideo)) return { ...a, fromVideo: index.get(a.fromVideo)! };
    const own = { ...a };
    delete own.fromVideo;
    return own;
  });
  return { ...job, visuals, audios };
}
