// The draft record as kept in draft.json and held by the store. Key order matters: draft.json
// is written with keys in insertion order.
import type { Style } from "./style";

export type MaterialKind = "audio" | "video" | "image" | "srt";

export interface Material {
  id: string;
  kind: MaterialKind;
  name: string;
  path: string;
  size: number;
  duration: number;
  width?: number;
  height?: number;
  /** EXIF orientation (2–8) of a picture stored turned or mirrored; `width`/`height` are upright. */
  orientation?: number;
  hasAudio?: boolean;
  colorSpace?: string;
  /**
   * Videos: seconds from the file's start to its picture's first frame, as the import read it.
   * Absent in drafts made before it was kept: the export then asks ffprobe.
   */
  pictureStart?: number;
  md5?: string;
  waveMd5?: string;
}

export interface Clip {
  id: string;
  materialId: string;
  start: number;
  in: number;
  duration: number;
  volume: number;
  muted: boolean;
  /** Visual clips only. */
  scale?: number;
  x?: number;
  y?: number;
}

export interface TextItem {
  id: string;
  text: string;
  start: number;
  duration: number;
  style: Style;
}

export interface Cue {
  id: string;
  start: number;
  end: number;
  text: string;
}

export interface ExportSettings {
  video: boolean;
  res: number;
  format: "mp4" | "mov";
  fps: number;
  bitrate: "lower" | "recommended" | "higher" | "custom";
  videoKbps: number;
  codec: "h264" | "hevc";
  hwEncode: boolean;
  audioKbps: number;
  audioRate: number;
  audio: boolean;
  audioFormat: "mp3" | "aac" | "wav";
  audioFileKbps: number;
  audioFileRate: number;
  subtitles: boolean;
  subtitleFormat: "srt" | "txt";
  lastDir?: string;
}

export type DraftCover =
  | { source: "image"; path: string; md5?: string }
  | { source: "frame"; time: number };

export interface Draft {
  schema: number;
  id: string;
  name: string;
  createdAt: number;
  updatedAt: number;
  ratio: string;
  materials: Material[];
  visual: Clip[];
  audio: Clip[];
  texts: TextItem[];
  cues: Cue[];
  subtitleStyle: Style;
  trackMute: { visual: boolean; audio: boolean };
  trackLock: { text: boolean; cue: boolean; visual: boolean; audio: boolean };
  trackHide: { text: boolean; cue: boolean; visual: boolean };
  trackSolo: { visual: boolean; audio: boolean };
  coverIntro: boolean;
  export: ExportSettings;
  cover?: DraftCover;
}

/** The selected item; the kinds also name the timeline's tracks. */
export type SelectionKind = "text" | "cue" | "visual" | "audio";
export interface Selection {
  kind: SelectionKind;
  id: string;
}

/** The draft's link to a cloud work, kept in cloud.json; without `spaceId` it counts as no link. */
export interface CloudLink {
  spaceId: string;
  workId: string;
  /** 0 = registered, never committed. */
  version: number;
  /** The draft's `updatedAt` at the last upload or download; 0 = never. */
  syncedAt: number;
  folderId: string | null;
  /**
   * MD5 of draft.json as the last upload or download left it: the draft changed since when its
   * draft.json no longer has it. Links written by older versions have none.
   */
  draftMd5?: string;
}
