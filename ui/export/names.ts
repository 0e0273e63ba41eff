// Texts and names of the export dialog that need no page: the safe folder name, durations and
// sizes as the dialog writes them, and the estimate of an export's size.
import { exportVideoKbps } from "../model/draft";
import type { ExportSettings } from "../model/types";

/** Longest folder name in bytes of UTF-8: longer names fail on common file systems. */
export const maxNameBytes = 200;

const reserved = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;

/** Cuts `text` to at most `max` bytes of UTF-8, never inside a character. */
export function cutUtf8(text: string, max: number): string {
  let bytes = 0;
  let out = "";
  for (const ch of text) {
    const cp = ch.codePointAt(0) ?? 0;
    const n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (bytes + n > max) break;
    bytes += n;
    out += ch;
  }
  return out;
}

function tidy(name: string): string {
  return name
    .trim()
    .replace(/^\.+/, "")
    .replace(/[. ]+$/, "");
}

/** A name every file system takes as one folder or file name; never empty. */
export function sanitizeFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  let s = tidy(name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "_"));
  // A cut may leave a trailing dot or blank, which some systems drop from a name silently.
  s = tidy(cutUtf8(s, maxNameBytes));
  if (reserved.test(s)) s += "_";
  return s === "" ? "导出" : s;
}

/** 3725 s → "1 时 2 分 5 秒"; 65 s → "1 分 5 秒"; 5 s → "5 秒". */
export function durationText(seconds: number): string {
  const s = Math.round(Math.max(0, seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  let text = "";
  if (h > 0) text += `${h} 时 `;
  if (h > 0 || m > 0) text += `${m} 分 `;
  return text + `${s % 60} 秒`;
}

export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return (bytes / 1e9).toFixed(2) + " GB";
  return Math.round(Math.max(1, bytes / 1e6)) + " MB";
}

/** Estimated bytes of the export's main output over `d` seconds, or null when only text is made. */
export function estimateBytes(e: ExportSettings, d: number): number | null {
  if (e.video) return ((exportVideoKbps(e) + e.audioKbps) * 1000 * d) / 8;
  if (e.audio) return e.audioFormat === "wav" ? e.audioFileRate * 4 * d : (e.audioFileKbps * 1000 * d) / 8;
  return null;
}

export function resLabel(res: number): string {
  return res === 1440 ? "2K" : res === 2160 ? "4K" : `${res}P`;
}

/** The host's encoder answer; a name without a hardware encoder is the software one. */
export interface EncoderList {
  h264_hw: string;
  hevc: string;
}

/** Whether the export of `codec` runs on a hardware encoder with these settings. */
export function usesHardware(e: Pick<ExportSettings, "codec" | "hwEncode">, enc: EncoderList | null): boolean {
  if (!enc) return false;
  if (e.codec === "hevc") return enc.hevc !== "" && enc.hevc !== "libx265";
  return e.hwEncode && enc.h264_hw !== "" && enc.h264_hw !== "libx264";
}

/** Whether the host lists a hardware encoder for `codec`. */
export function hasHardware(codec: ExportSettings["codec"], enc: EncoderList | null): boolean {
  return usesHardware({ codec, hwEncode: true }, enc);
}

/** An absolute path of this platform: "/…", or on Windows "C:\…" and "\\server\…". */
export function isAbsolutePath(p: string, windows: boolean): boolean {
  if (windows) return /^[a-zA-Z]:[\\/]/.test(p) || p.startsWith("\\\\");
  return p.startsWith("/");
}
