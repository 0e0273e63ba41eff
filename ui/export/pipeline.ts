// Runs the exports through the host: the video (images, concat list, one ffmpeg run in a
// temporary folder), the audio-only file, the subtitle file and the cover JPEG.
import { invoke, listen } from "../shell/bridge";
import { isMac, isWindows, joinPath } from "../shell/platformLayer";
import { toSrt } from "../model/srt";
import type { Cue } from "../model/types";
import { audioFileArgs, coverJpegArgs, noSoundMessage, videoArgs } from "./graph";
import type { AudioFormat, Encoders } from "./graph";
import type { CancelToken, ExportJob } from "./job";
import { cancelledMessage, renderSubtitleFrames, writeTextImage } from "./subimages";

export interface FfmpegResult {
  code: number;
  stderr_tail: string;
}

/** Hardware decoding where the platform offers one; Linux decodes in software. */
export const hwaccelArgs: readonly string[] = isMac
  ? ["-hwaccel", "videotoolbox"]
  : isWindows
    ? ["-hwaccel", "d3d11va"]
    : [];

/**
 * Listens before the call so no early progress is lost, and stops listening however the call
 * ends; a listener left behind would move the next export's bar.
 */
export async function runFfmpeg(args: string[], onProgress?: (seconds: number) => void): Promise<FfmpegResult> {
  const off = listen<number>("ffmpeg-progress", (s) => onProgress?.(s));
  try {
    return await invoke<FfmpegResult>("run_ffmpeg", { args });
  } finally {
    off();
  }
}

export interface VideoExportResult {
  renderMs: number;
  ffmpegMs: number;
  pngCount: number;
  code: number;
  stderrTail: string;
  args: string[];
}

export async function exportVideo(
  job: ExportJob,
  onProgress: ((seconds: number) => void) | undefined,
  token: CancelToken,
): Promise<VideoExportResult> {
  const t0 = performance.now();
  const dir = await invoke<string>("make_temp_dir");
  try {
    const subs = await renderSubtitleFrames(job, dir, token);
    const concatPath = joinPath(dir, "subs.ffconcat");
    await invoke("write_text", { path: concatPath, content: subs.concat });
    const textPaths: string[] = [];
    for (const [n, t] of job.texts.entries()) {
      const path = joinPath(dir, `text${n}.png`);
      await writeTextImage(t, job.width, job.height, path);
      textPaths.push(path);
    }
    const encoders = await invoke<Encoders>("encoders");
    const graphPath = joinPath(dir, "graph.txt");
    const built = videoArgs(job, {
      textPaths,
      concatPath,
      graphPath,
      bandTop: subs.bandTop,
      encoders,
      hwaccel: hwaccelArgs,
    });
    if (built.graphScript) await invoke("write_text", { path: graphPath, content: built.graph });
    const renderMs = Math.round(performance.now() - t0);
    if (token.cancelled) throw new Error(cancelledMessage);
    const t1 = performance.now();
    const r = await runFfmpeg(built.args, onProgress);
    return {
      renderMs,
      ffmpegMs: Math.round(performance.now() - t1),
      pngCount: subs.count,
      code: r.code,
      stderrTail: r.stderr_tail,
      args: built.args,
    };
  } finally {
    // Whatever failed, the folder must not pile up in the cache; its removal failing is harmless.
    await invoke("remove_temp_dir", { path: dir }).catch(() => undefined);
  }
}

export interface AudioExportResult {
  code: number;
  stderrTail: string;
}

export async function exportAudio(
  job: ExportJob,
  out: string,
  format: AudioFormat,
  kbps: number,
  rate: number,
  onProgress?: (seconds: number) => void,
): Promise<AudioExportResult> {
  if (job.audios.length === 0) throw new Error(noSoundMessage);
  const aac = format === "aac" ? (await invoke<Encoders>("encoders")).aac : "";
  const r = await runFfmpeg(audioFileArgs(job, out, format, kbps, rate, aac), onProgress);
  return { code: r.code, stderrTail: r.stderr_tail };
}

/** Every cue, blank and hidden ones too: the file is the transcript, not the picture. */
export function subtitleFileText(cues: readonly Cue[], format: "srt" | "txt"): string {
  if (format === "srt") return toSrt(cues);
  return cues.map((c) => c.text + "\n").join("");
}

export async function writeSubtitleFile(cues: readonly Cue[], format: "srt" | "txt", path: string): Promise<void> {
  await invoke("write_text", { path, content: subtitleFileText(cues, format) });
}

/**
 * Converts the cover PNG to the JPEG beside the video. The caller passes the cover path it
 * remembered when the export started, never the one of whatever draft is open now.
 */
export function exportCoverJpeg(coverPng: string, out: string): Promise<FfmpegResult> {
  return invoke<FfmpegResult>("run_ffmpeg", { args: coverJpegArgs(coverPng, out) });
}
